# Makes the Java runtime that ships in the image as jre/: jlink over the
# modules that jdeps finds the application's jar to need.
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
cmake_minimum_required(VERSION 3.25)

foreach(variable JAR JDEPS JLINK RELEASE OUTPUT MODULES)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "make_runtime.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT EXISTS "${JAR}")
  message(FATAL_ERROR "The application's jar ${JAR} does not exist")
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
message(STATUS "Bundled runtime modules: ${modules}")

# jlink refuses an existing output directory, and a half-made runtime from an
# interrupted run must not survive into the image: build beside, then swap.
set(staging "${OUTPUT}.staging")
file(REMOVE_RECURSE "${staging}")
execute_process(
  COMMAND "${JLINK}" --add-modules "${modules}" --strip-debug --no-header-files --no-man-pages
          --output "${staging}"
  RESULT_VARIABLE jlink_status
  ERROR_VARIABLE jlink_errors
  OUTPUT_VARIABLE jlink_output)
if(NOT jlink_status EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "jlink failed (${jlink_status}): ${jlink_output}${jlink_errors}")
endif()
# The JDK's native programs and libraries keep their symbol tables, and its
# legal notices come read-only (0444). A package ships neither: stripped ELF
# files, and files their owner may write, as on any installed system.
if(DEFINED STRIP AND NOT STRIP STREQUAL "")
  file(GLOB_RECURSE runtime_files LIST_DIRECTORIES false "${staging}/bin/*" "${staging}/lib/*")
  foreach(candidate IN LISTS runtime_files)
    if(IS_SYMLINK "${candidate}")
      continue()
    endif()
    file(READ "${candidate}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${STRIP}" --strip-unneeded --remove-section=.comment "${candidate}"
                    RESULT_VARIABLE strip_status ERROR_VARIABLE strip_errors)
    if(NOT strip_status EQUAL 0)
      file(REMOVE_RECURSE "${staging}")
      message(FATAL_ERROR "strip failed on ${candidate}: ${strip_errors}")
    endif()
  endforeach()
endif()
execute_process(COMMAND chmod -R u+w "${staging}" RESULT_VARIABLE chmod_status)
if(NOT chmod_status EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "chmod -R u+w failed on ${staging}")
endif()

file(REMOVE_RECURSE "${OUTPUT}")
file(RENAME "${staging}" "${OUTPUT}")
file(WRITE "${MODULES}" "${modules}\n")
