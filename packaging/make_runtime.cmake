# Makes the Java runtime that ships in the image as jre/: jlink over the
# modules that jdeps finds the application's jar to need, with the JDK's
# class-data archive (lib/server/classes.jsa, found by the runtime without
# any option), and with the launch attributes of the jar's manifest that
# `java -jar` would honour built into the runtime as options of its own.
#
# Run with cmake -P and these variables:
#   JAR      the application's jar
#   JDEPS    the JDK's jdeps
#   JLINK    the JDK's jlink
#   RELEASE  the JDK's feature release, for reading multi-release jars
#   OUTPUT   the runtime directory to (re)create
#   MODULES  a file that receives the module list, for whoever wonders what
#            went into the runtime
#   STRIP    optional: strip, to take the symbol tables out of the runtime's
#            native libraries, which jlink's --strip-debug leaves in
#   OPTIONS  optional: a file that receives the options built into the runtime,
#            one a line (empty when the manifest asks for none)
#   INSTALLED_AT  optional: the runtime's directory once installed, for a
#            package that installs it at a fixed place. The runtime then also
#            names an archive of the application's classes, layered on the
#            JDK's (INSTALLED_AT/lib/server/velmora.jsa, made by the install
#            script, dump_archive.sh), and holds the module that loads them
#            for that dump (LOADER). Until the install script makes it,
#            velmora.jsa is a link to the JDK's archive.
#   LOADER   with INSTALLED_AT: the modular jar of velmora.classlist
#   CLASS_LIST  optional, with INSTALLED_AT: the training run's class list.
#            The JDK's archive then holds the classes of the JDK's own list
#            that the run loaded, and no others (below).
#   RECORDING  optional, with INSTALLED_AT: where a runtime whose archive is
#            an AOT cache puts its twin that records the AOT configuration
#            (app_archive.cmake's starter_recording_option); without it, or
#            when no cache is made, nothing is there.
#   TARGET_JDK, EMULATOR, OBJCOPY  optional: a runtime for another machine
#            (cross_runtime.cmake)
#   CANDIDATE_OPTIONS  optional, the start-up benchmark's: options of the
#            runtime's own to measure, added after all others
#            (bench/startup/startup.sh --candidates)
# With INSTALLED_AT, the kind of archive of the application's classes
# follows the JDK (app_archive.cmake): a layer before release 24, a static
# archive with ahead-of-time class linking from it on, which replaces the
# JDK's archive once dumped, and an AOT cache with method profiles on a
# runtime that refuses it for a replaced jar (with RECORDING, for a runtime
# of this machine). Every way the runtime names
# INSTALLED_AT/lib/server/velmora.jsa, and the kind is written to
# lib/velmora/archive for the install script.
cmake_minimum_required(VERSION 3.25)

foreach(variable JAR JDEPS JLINK RELEASE OUTPUT MODULES)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "make_runtime.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT EXISTS "${JAR}")
  message(FATAL_ERROR "The application's jar ${JAR} does not exist")
endif()
set(layered FALSE)
if(DEFINED INSTALLED_AT AND NOT INSTALLED_AT STREQUAL "")
  if(NOT IS_ABSOLUTE "${INSTALLED_AT}")
    # The runtime resolves a relative archive path against the process's
    # current directory.
    message(FATAL_ERROR "INSTALLED_AT must be an absolute path, it is '${INSTALLED_AT}'")
  endif()
  if(NOT DEFINED LOADER OR NOT EXISTS "${LOADER}")
    message(FATAL_ERROR "make_runtime.cmake needs -DLOADER=<the velmora.classlist jar> with INSTALLED_AT")
  endif()
  set(layered TRUE)
  include("${CMAKE_CURRENT_LIST_DIR}/app_archive.cmake")
  cmake_path(GET JLINK PARENT_PATH jdk_bin)
  starter_app_archive_kind("${RELEASE}" "${jdk_bin}" "${OUTPUT}.probe" archive_kind archive_reason)
  # The configuration is recorded by a training run on this machine, of the
  # recording twin: a runtime for another machine, or one with nowhere to
  # put its twin, gets the static archive.
  if(archive_kind STREQUAL "cache" AND (NOT DEFINED RECORDING OR RECORDING STREQUAL ""
                                        OR (DEFINED TARGET_JDK AND NOT TARGET_JDK STREQUAL "")))
    set(archive_kind static)
    set(archive_reason "${archive_reason}; but no training run here records for this runtime: the static archive")
  endif()
  message(STATUS "Archive of the application's classes: ${archive_kind}: ${archive_reason}")
  # The way down from a cache that cannot be made is the static archive.
  set(static_kind "${archive_kind}")
  if(archive_kind STREQUAL "cache")
    set(static_kind static)
    starter_app_archive_options("${INSTALLED_AT}/lib/server/velmora.jsa" "${jdk_bin}/java" cache cache_options)
    list(GET cache_options 0 cache_option)
    starter_recording_option("${cache_option}" recording_option)
    set(recording_options "${cache_options}")
    list(TRANSFORM recording_options REPLACE "^-XX:AOTCache=.*$" "${recording_option}")
  endif()
  starter_app_archive_options("${INSTALLED_AT}/lib/server/velmora.jsa" "${jdk_bin}/java" "${static_kind}"
                              archive_options)
endif()
if(DEFINED RECORDING AND NOT RECORDING STREQUAL "")
  file(REMOVE_RECURSE "${RECORDING}")
endif()

# --ignore-missing-deps: classes that refer to a library not packed into the
# jar still give the modules of everything else; without it jdeps stops at the
# first such reference and names no module at all.
execute_process(
  COMMAND "${JDEPS}" --print-module-deps --ignore-missing-deps --multi-release "${RELEASE}" "${JAR}"
  RESULT_VARIABLE jdeps_status
  OUTPUT_VARIABLE jdeps_output
  ERROR_VARIABLE jdeps_errors)

# A jar jdeps cannot read would not run either: say so now, not at the first
# launch.
if(NOT jdeps_status EQUAL 0)
  message(FATAL_ERROR "jdeps cannot read ${JAR} (${jdeps_status}): ${jdeps_output}${jdeps_errors}")
endif()

# The answer is the last line, modules joined by commas. A jar whose classes
# need nothing (or that holds no classes) gives no line: it gets the one
# module every program needs.
string(STRIP "${jdeps_output}" jdeps_output)
string(REGEX REPLACE "^.*\n" "" last_line "${jdeps_output}")
if(last_line MATCHES "^[A-Za-z0-9_.]+(,[A-Za-z0-9_.]+)*$")
  set(modules "${last_line}")
else()
  message(STATUS "jdeps finds no modules for ${JAR}; the runtime gets java.base")
  set(modules java.base)
endif()

# The launch attributes. `java -jar` reads them from the manifest's main
# section; a launch by class path, as the launcher's, does not, so they go
# into the runtime itself (jlink --add-options), where the virtual machine
# reads them whoever creates it.
#   Enable-Native-Access: ALL-UNNAMED  -> --enable-native-access=ALL-UNNAMED
#   Add-Opens: m/p ...                 -> --add-opens=m/p=ALL-UNNAMED, each
#   Add-Exports: m/p ...               -> --add-exports=m/p=ALL-UNNAMED, each
# The option text is split at blanks by the virtual machine, so every value
# is held to the syntax of a module and a package name: nothing in a
# manifest can add an option of its own.
set(manifest_dir "${OUTPUT}.manifest")
file(REMOVE_RECURSE "${manifest_dir}")
file(MAKE_DIRECTORY "${manifest_dir}")
file(ARCHIVE_EXTRACT INPUT "${JAR}" DESTINATION "${manifest_dir}" PATTERNS META-INF/MANIFEST.MF)
set(manifest "")
if(EXISTS "${manifest_dir}/META-INF/MANIFEST.MF")
  file(READ "${manifest_dir}/META-INF/MANIFEST.MF" manifest)
endif()
file(REMOVE_RECURSE "${manifest_dir}")
# Lines end in CR LF, LF or CR; a line that starts with one space continues
# the one before; the main section ends at the first empty line.
string(REPLACE "\r\n" "\n" manifest "${manifest}")
string(REPLACE "\r" "\n" manifest "${manifest}")
string(REPLACE "\n " "" manifest "${manifest}")
string(REGEX REPLACE "\n\n.*$" "" manifest "${manifest}")
string(REPLACE ";" "\\;" manifest "${manifest}")
string(REPLACE "\n" ";" manifest_lines "${manifest}")

set(identifier "[A-Za-z_$][A-Za-z0-9_$]*")
set(qualified "${identifier}([.]${identifier})*")
set(runtime_options "")
foreach(line IN LISTS manifest_lines)
  if(NOT line MATCHES "^([^:]+): ?(.*)$")
    continue()
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" attribute)
  set(value "${CMAKE_MATCH_2}")
  string(STRIP "${value}" value)
  if(attribute STREQUAL "enable-native-access")
    if(NOT value STREQUAL "ALL-UNNAMED")
      message(FATAL_ERROR "${JAR}: Enable-Native-Access must be ALL-UNNAMED, it is '${value}'")
    endif()
    list(APPEND runtime_options "--enable-native-access=ALL-UNNAMED")
  elseif(attribute STREQUAL "add-opens" OR attribute STREQUAL "add-exports")
    string(REGEX REPLACE " +" ";" entries "${value}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^(${qualified})/${qualified}$")
        message(FATAL_ERROR "${JAR}: ${attribute} entry '${entry}' is not a module/package pair")
      endif()
      # The module has to be in the runtime for the option to mean anything.
      string(REGEX REPLACE "/.*$" "" module "${entry}")
      string(REPLACE "," ";" module_list "${modules}")
      if(NOT module IN_LIST module_list)
        string(APPEND modules ",${module}")
      endif()
      list(APPEND runtime_options "--${attribute}=${entry}=ALL-UNNAMED")
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES runtime_options)
if(DEFINED CANDIDATE_OPTIONS AND NOT CANDIDATE_OPTIONS STREQUAL "")
  separate_arguments(candidate_options UNIX_COMMAND "${CANDIDATE_OPTIONS}")
  list(APPEND runtime_options ${candidate_options})
endif()

# jlink refuses an existing output directory, and a half-made runtime from an
# interrupted run must not survive into the image: build beside, then swap.
set(staging "${OUTPUT}.staging")
set(jlink_command "${JLINK}" --strip-debug --no-header-files --no-man-pages)
# Where the modules come from (empty: the JDK's own), what runs the new
# runtime's java for a dump (empty: nothing, it runs here), and whether
# jlink dumps the JDK's archive itself (--generate-cds-archive).
set(module_path "")
set(dump_runner "")
set(jlink_dumps TRUE)
# ---- Cross-build hook: with TARGET_JDK (and EMULATOR, OBJCOPY), the runtime
# is one for the machine the packages are for: cross_runtime.cmake sets the
# three above and jlink_command for that machine. ----
if(DEFINED TARGET_JDK AND NOT TARGET_JDK STREQUAL "")
  include("${CMAKE_CURRENT_LIST_DIR}/cross_runtime.cmake")
endif()
# ---- End of the cross-build hook. ----

# The class-data archive of the runtime's own classes holds no path of the
# image, so it serves wherever the image is unpacked. A runtime at a fixed
# place also names the layer of the application's classes; jlink's own dump
# would follow that option, so the script dumps the JDK's archive itself.
# Should a dump fail, the runtime is made again the next way down: slower to
# start, but it runs.
if(layered AND archive_kind STREQUAL "cache")
  set(ways cache layered jdk_archive bare)
elseif(layered)
  set(ways layered jdk_archive bare)
else()
  set(ways jdk_archive bare)
endif()
set(made_way "")
foreach(way IN LISTS ways)
  set(way_modules "${modules}")
  set(way_options "${runtime_options}")
  set(way_module_path "${module_path}")
  set(way_arguments "")
  # Whether the script dumps the JDK's archive, and from which list (empty:
  # the runtime's default).
  set(dump FALSE)
  set(dump_list "")
  # The runtime that dumps the JDK's archive: this one, or for a cache its
  # recording twin, as a runtime that names a cache cannot dump an archive.
  set(dump_home "${staging}")
  set(recording_staging "${OUTPUT}.recording")
  file(REMOVE_RECURSE "${recording_staging}")
  if(way STREQUAL "layered" OR way STREQUAL "cache")
    string(APPEND way_modules ",velmora.classlist")
    if(way STREQUAL "cache")
      list(APPEND way_options ${cache_options})
    else()
      list(APPEND way_options ${archive_options})
    endif()
    if(way_module_path)
      string(APPEND way_module_path ":")
    endif()
    string(APPEND way_module_path "${LOADER}")
    set(dump TRUE)
  elseif(way STREQUAL "jdk_archive")
    if(jlink_dumps)
      list(APPEND way_arguments --generate-cds-archive)
    else()
      set(dump TRUE)
    endif()
  endif()
  if(way_module_path)
    list(APPEND way_arguments --module-path "${way_module_path}")
  endif()
  list(APPEND way_arguments --add-modules "${way_modules}")
  if(way_options)
    list(JOIN way_options " " option_text)
    # jlink takes a value that starts with "--" for an option of its own; the
    # leading blank is skipped by the virtual machine.
    list(APPEND way_arguments "--add-options= ${option_text}")
  endif()
  file(REMOVE_RECURSE "${staging}")
  execute_process(
    COMMAND ${jlink_command} ${way_arguments} --output "${staging}"
    RESULT_VARIABLE jlink_status
    ERROR_VARIABLE jlink_errors
    OUTPUT_VARIABLE jlink_output)
  if(jlink_status EQUAL 0 AND way STREQUAL "cache")
    # The twin: the same modules and options, the cache's option replaced by
    # one of the same length, so its module image has the same size.
    set(recording_text "${option_text}")
    list(JOIN recording_options " " recording_joined)
    list(JOIN cache_options " " cache_joined)
    string(REPLACE "${cache_joined}" "${recording_joined}" recording_text "${option_text}")
    set(recording_arguments "${way_arguments}")
    list(TRANSFORM recording_arguments REPLACE "^--add-options= .*$" "--add-options= ${recording_text}")
    execute_process(
      COMMAND ${jlink_command} ${recording_arguments} --output "${recording_staging}"
      RESULT_VARIABLE jlink_status
      ERROR_VARIABLE jlink_errors
      OUTPUT_VARIABLE jlink_output)
    if(jlink_status EQUAL 0)
      file(SIZE "${staging}/lib/modules" modules_size)
      file(SIZE "${recording_staging}/lib/modules" recording_modules_size)
      if(recording_option STREQUAL "" OR NOT modules_size EQUAL recording_modules_size)
        set(jlink_status "the recording runtime's module image is not the runtime's size")
      endif()
    endif()
    set(dump_home "${recording_staging}")
  endif()
  if(jlink_status EQUAL 0 AND dump AND (way STREQUAL "layered" OR way STREQUAL "cache"))
    # The runtime maps and relocates its archives whole before the first
    # class loads, and drops the layer only after relocating it when the
    # jar no longer matches: every byte costs time to main. So the JDK's
    # archive keeps, of the JDK's list, the classes the training run loaded
    # (those it did not are left to load from the module image if ever
    # needed), which gives the layer room. The list's directives (lines
    # starting with '@') stay. Without a training list, the JDK's list as
    # it is.
    set(dump_list "${staging}/lib/classlist")
    if(DEFINED CLASS_LIST AND EXISTS "${CLASS_LIST}")
      file(SIZE "${CLASS_LIST}" class_list_size)
      if(class_list_size GREATER 0)
        set(dump_list "${OUTPUT}.classlist")
        execute_process(
          COMMAND awk "NR == FNR { loaded[$1]; next } /^#/ { next } /^@/ || ($1 in loaded)"
                  "${CLASS_LIST}" "${staging}/lib/classlist"
          OUTPUT_FILE "${dump_list}"
          RESULT_VARIABLE jlink_status
          ERROR_VARIABLE jlink_errors)
      endif()
    endif()
  endif()
  if(jlink_status EQUAL 0 AND dump)
    # As jlink dumps it, and no more the same bytes twice than there. The
    # command line's archive option wins over the runtime's own.
    set(dump_arguments "")
    if(dump_list)
      list(APPEND dump_arguments "-XX:SharedClassListFile=${dump_list}")
    endif()
    execute_process(
      COMMAND ${dump_runner} "${dump_home}/bin/java" -Xshare:dump ${dump_arguments}
              "-XX:SharedArchiveFile=${dump_home}/lib/server/classes.jsa"
      RESULT_VARIABLE jlink_status
      ERROR_VARIABLE jlink_errors
      OUTPUT_VARIABLE jlink_output)
    if(jlink_status EQUAL 0 AND way STREQUAL "cache")
      # The twin's archive serves the runtime, whose cache option names it
      # (through velmora.jsa) until the install script creates the cache:
      # mapped whole, or this way fails.
      file(COPY_FILE "${dump_home}/lib/server/classes.jsa" "${staging}/lib/server/classes.jsa")
      execute_process(
        COMMAND "${staging}/bin/java" -XX:AOTMode=on "-XX:AOTCache=${staging}/lib/server/classes.jsa" -version
        RESULT_VARIABLE jlink_status
        ERROR_VARIABLE jlink_errors
        OUTPUT_VARIABLE jlink_output)
    endif()
    if(jlink_status EQUAL 0 AND (way STREQUAL "layered" OR way STREQUAL "cache"))
      file(CREATE_LINK classes.jsa "${staging}/lib/server/velmora.jsa" SYMBOLIC)
      if(way STREQUAL "cache")
        file(WRITE "${staging}/lib/velmora/archive" "cache\n")
      else()
        file(WRITE "${staging}/lib/velmora/archive" "${static_kind}\n")
      endif()
    endif()
  endif()
  file(REMOVE "${OUTPUT}.classlist")
  if(jlink_status EQUAL 0)
    # The loop's variable is gone after it.
    set(made_way "${way}")
    break()
  endif()
  if(NOT way STREQUAL "bare")
    message(WARNING "jlink could not make the runtime with its class-data archive (${way}, ${jlink_status}); "
                    "it is made again without: ${jlink_output}${jlink_errors}")
  endif()
endforeach()
if(NOT jlink_status EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "jlink failed (${jlink_status}): ${jlink_output}${jlink_errors}")
endif()
# What the runtime was made with, the way that worked.
set(modules "${way_modules}")
set(runtime_options "${way_options}")
message(STATUS "Bundled runtime modules: ${modules}")
if(runtime_options)
  list(JOIN runtime_options " " option_text)
  message(STATUS "Bundled runtime options: ${option_text}")
endif()
# The JDK's native programs and libraries keep their symbol tables, and its
# legal notices come read-only (0444). A package ships neither: stripped ELF
# files, and files their owner may write, as on any installed system.
# Debian's JDKs carry the native libraries' debugging information beside
# them (lib/*.debuginfo, 800 MB unstripped), which jlink copies and no
# runtime reads.
file(GLOB_RECURSE debug_files LIST_DIRECTORIES false "${staging}/*.debuginfo" "${recording_staging}/*.debuginfo")
if(debug_files)
  file(REMOVE ${debug_files})
endif()
# The recording twin of a cache, when this way made one, is stripped alike.
set(made_twin FALSE)
if(made_way STREQUAL "cache" AND EXISTS "${recording_staging}/lib/modules")
  set(made_twin TRUE)
else()
  file(REMOVE_RECURSE "${recording_staging}")
endif()
if(DEFINED STRIP AND NOT STRIP STREQUAL "")
  file(GLOB_RECURSE runtime_files LIST_DIRECTORIES false "${staging}/bin/*" "${staging}/lib/*")
  if(made_twin)
    file(GLOB_RECURSE twin_files LIST_DIRECTORIES false "${recording_staging}/bin/*" "${recording_staging}/lib/*")
    list(APPEND runtime_files ${twin_files})
  endif()
  include("${CMAKE_CURRENT_LIST_DIR}/elf_files.cmake")
  starter_elf_files(runtime_elf_files ${runtime_files})
  foreach(candidate IN LISTS runtime_elf_files)
    execute_process(COMMAND "${STRIP}" --strip-unneeded --remove-section=.comment "${candidate}"
                    RESULT_VARIABLE strip_status ERROR_VARIABLE strip_errors)
    if(NOT strip_status EQUAL 0)
      file(REMOVE_RECURSE "${staging}")
      message(FATAL_ERROR "strip failed on ${candidate}: ${strip_errors}")
    endif()
  endforeach()
endif()
set(writable "${staging}")
if(made_twin)
  list(APPEND writable "${recording_staging}")
endif()
execute_process(COMMAND chmod -R u+w ${writable} RESULT_VARIABLE chmod_status)
if(NOT chmod_status EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "chmod -R u+w failed on ${staging}")
endif()

# The archive for a heap without compressed object pointers (over 32 GiB) is
# never mapped by a machine the launcher creates (-Xmx512m); its size is in
# bench/results-2026-12.md.
file(REMOVE "${staging}/lib/server/classes_nocoops.jsa")
file(REMOVE_RECURSE "${OUTPUT}")
file(RENAME "${staging}" "${OUTPUT}")
if(made_twin)
  file(RENAME "${recording_staging}" "${RECORDING}")
endif()
file(WRITE "${MODULES}" "${modules}\n")
if(DEFINED OPTIONS AND NOT OPTIONS STREQUAL "")
  list(JOIN runtime_options "\n" option_lines)
  if(option_lines)
    string(APPEND option_lines "\n")
  endif()
  file(WRITE "${OPTIONS}" "${option_lines}")
endif()
