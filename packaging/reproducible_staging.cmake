# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files of a package are
# staged and before they are packed. What the build left in the files'
# metadata is replaced by fixed values:
# - modes: the install rules give the launcher and the jar theirs, but
#   directories, and the bundled runtime's files, which keep jlink's, follow
#   the umask of whoever built; a umask of 077 would even ship a runtime only
#   root can read. Directories and executables become 0755, other files 0644;
# - times: every entry, symbolic links included, takes the source time;
# - SOURCE_DATE_EPOCH is set for the rest of this cpack run, which is what
#   the .deb writer and rpmbuild read for the times they record.
if(NOT CPACK_STARTER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No source time for the packages (CPACK_STARTER_SOURCE_DATE_EPOCH)")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_STARTER_SOURCE_DATE_EPOCH}")

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${staging}")
  message(FATAL_ERROR "No staging directory to normalise: ${staging}")
endif()
foreach(step
    "-type;d;-exec;chmod;0755;{};+"
    "-type;f;-perm;-u+x;-exec;chmod;0755;{};+"
    "-type;f;!;-perm;-u+x;-exec;chmod;0644;{};+"
    "-exec;touch;--no-dereference;--date=@${CPACK_STARTER_SOURCE_DATE_EPOCH};{};+")
  execute_process(COMMAND find "${staging}" ${step} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
