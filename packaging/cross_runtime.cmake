# The bundled runtime of a cross build: a runtime for the machine the
# packages are for, made on this one. Included by make_runtime.cmake in place
# of its own ways of making the runtime, with the same results: the runtime
# in ${staging}, jlink_status (0 when it is made, jlink_output and
# jlink_errors saying why not), way_modules and way_options as made.
#
# Variables, besides make_runtime.cmake's:
#   TARGET_JDK  the other machine's JDK as unpacked from its packages; jlink
#               links the modules of its jmods/ (this machine's jlink, of the
#               same version: cross_target_jdk.cmake checks that)
#   EMULATOR    the program that runs the other machine's programs here
#               (qemu-aarch64): the new runtime dumps its archives under it
#   OBJCOPY     the other machine's objcopy, for jlink's stripping of the
#               native libraries, which runs this machine's objcopy by
#               default and that cannot read them
#
# The ways are make_runtime.cmake's, for a runtime of Java 17: the layer of
# the application's classes named at INSTALLED_AT over the JDK's archive of
# the classes the training run loaded, else the JDK's own archive, else none.
# jlink dumps no archive for another machine (--generate-cds-archive runs the
# new runtime, which cannot start here), so both are dumped by the new
# runtime's java under the emulator, as jlink would have it dump them.

foreach(variable EMULATOR OBJCOPY)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "make_runtime.cmake needs -D${variable}=... with TARGET_JDK")
  endif()
endforeach()
if(NOT EXISTS "${TARGET_JDK}/jmods/java.base.jmod")
  message(FATAL_ERROR "TARGET_JDK ${TARGET_JDK} has no jmods/java.base.jmod")
endif()

# jlink's --strip-debug with the other machine's objcopy: its Java debug
# attributes, and the native libraries' debug sections.
set(cross_jlink_command "${JLINK}" --strip-java-debug-attributes --strip-native-debug-symbols
                        "objcopy=${OBJCOPY}" --no-header-files --no-man-pages)
if(layered)
  set(cross_ways layered jdk_archive bare)
else()
  set(cross_ways jdk_archive bare)
endif()
foreach(way IN LISTS cross_ways)
  set(way_modules "${modules}")
  set(way_options "${runtime_options}")
  set(module_path "${TARGET_JDK}/jmods")
  if(way STREQUAL "layered")
    string(APPEND way_modules ",velmora.classlist")
    # The same options as a native runtime's: the layer, and nothing written
    # about it to the logs when it cannot be used.
    list(APPEND way_options ${archive_options})
    string(APPEND module_path ":${LOADER}")
  endif()
  set(way_arguments --module-path "${module_path}" --add-modules "${way_modules}")
  if(way_options)
    list(JOIN way_options " " option_text)
    # A value that starts with "--" would be taken for an option of jlink's.
    list(APPEND way_arguments "--add-options= ${option_text}")
  endif()
  file(REMOVE_RECURSE "${staging}")
  execute_process(
    COMMAND ${cross_jlink_command} ${way_arguments} --output "${staging}"
    RESULT_VARIABLE jlink_status
    ERROR_VARIABLE jlink_errors
    OUTPUT_VARIABLE jlink_output)
  if(jlink_status EQUAL 0 AND NOT way STREQUAL "bare")
    # The JDK's archive: of the JDK's list, the classes the training run
    # loaded for the layered runtime (make_runtime.cmake says why), the whole
    # list for the other.
    set(dump_arguments "")
    if(way STREQUAL "layered" AND DEFINED CLASS_LIST AND EXISTS "${CLASS_LIST}")
      file(SIZE "${CLASS_LIST}" class_list_size)
      if(class_list_size GREATER 0)
        set(base_list "${OUTPUT}.classlist")
        execute_process(
          COMMAND awk "NR == FNR { loaded[$1]; next } /^#/ { next } /^@/ || ($1 in loaded)"
                  "${CLASS_LIST}" "${staging}/lib/classlist"
          OUTPUT_FILE "${base_list}"
          RESULT_VARIABLE jlink_status
          ERROR_VARIABLE jlink_errors)
        list(APPEND dump_arguments "-XX:SharedClassListFile=${base_list}")
      endif()
    endif()
    # As jlink dumps it, and no more the same bytes twice than there.
    if(jlink_status EQUAL 0)
      execute_process(
        COMMAND "${EMULATOR}" "${staging}/bin/java" -Xshare:dump ${dump_arguments}
                "-XX:SharedArchiveFile=${staging}/lib/server/classes.jsa"
        RESULT_VARIABLE jlink_status
        ERROR_VARIABLE jlink_errors
        OUTPUT_VARIABLE jlink_output)
    endif()
    file(REMOVE "${OUTPUT}.classlist")
    if(jlink_status EQUAL 0 AND way STREQUAL "layered")
      file(CREATE_LINK classes.jsa "${staging}/lib/server/velmora.jsa" SYMBOLIC)
      file(WRITE "${staging}/lib/velmora/archive" "${archive_kind}\n")
    endif()
  endif()
  if(jlink_status EQUAL 0)
    break()
  endif()
  if(NOT way STREQUAL "bare")
    message(WARNING "The runtime for ${TARGET_JDK} could not be made with its class-data archive "
                    "(${way}, ${jlink_status}); it is made again without: ${jlink_output}${jlink_errors}")
  endif()
endforeach()
