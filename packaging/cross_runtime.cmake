# The bundled runtime of a cross build: a runtime for the machine the
# packages are for, made on this one. Included by make_runtime.cmake, it
# sets how make_runtime.cmake's ways make the runtime: jlink_command,
# module_path, dump_runner and jlink_dumps.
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
set(jlink_command "${JLINK}" --strip-java-debug-attributes --strip-native-debug-symbols "objcopy=${OBJCOPY}"
                  --no-header-files --no-man-pages)
set(module_path "${TARGET_JDK}/jmods")
set(dump_runner "${EMULATOR}")
set(jlink_dumps FALSE)
