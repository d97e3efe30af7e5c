/**
 * Loads the application's classes named by a class list, so that a runtime
 * started with -XX:ArchiveClassesAtExit keeps them in a class-data archive
 * layered on the runtime's own. Linked into the bundled runtime of the
 * packages that install at a fixed place, and run by their install script
 * (dump_archive.sh); it exports nothing, so the application never sees it.
 */
module velmora.classlist {
}
