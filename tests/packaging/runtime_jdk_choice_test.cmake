# Run as `cmake -DSOURCE_DIR=... -DWORK=... -DCOMPILING=<a JDK of this machine>
# -P runtime_jdk_choice_test.cmake`.
# The bundled runtime's JDK, when the packager names none, is the newest one
# built for this machine and released for general availability: among JDKs
# newer than that one, an early-access build (Debian ships openjdk-N before
# N's release) and a JDK of another machine (runnable here through qemu's
# binfmt handlers) are passed over, as is one whose jlink fails, and the
# configure says which and why. The JDKs are fakes in a directory of the
# test's own: a release file, and a jlink that records each run and makes
# <output>/bin/java. The choice is made by a configure of a small project,
# once beside the compiling JDK (this machine from its release file) and once
# without (this machine from CMake).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(STRINGS "${COMPILING}/release" this_machine REGEX "^OS_ARCH=")
string(REGEX REPLACE "^OS_ARCH=\"?([^\"]*)\"?$" "\\1" this_machine "${this_machine}")
if(this_machine STREQUAL "")
  message(FATAL_ERROR "${COMPILING}/release names no OS_ARCH")
endif()
set(other_machine aarch64)
if(this_machine STREQUAL "aarch64")
  set(other_machine x86_64)
endif()

# name|release file's lines (comma-separated)|whether its jlink works|what
# the configure says of it (empty: the one chosen).
set(jdks
  "early-access|JAVA_VERSION=\"28-ea\",JAVA_RUNTIME_VERSION=\"28-ea+18-Debian-1\",OS_ARCH=\"${this_machine}\"|yes|passed over JDK 28-ea at @HOME@: a pre-release build (ea), not a general-availability release"
  "early-access-by-runtime-version|JAVA_VERSION=\"28\",JAVA_RUNTIME_VERSION=\"28-ea+20\",OS_ARCH=\"${this_machine}\"|yes|passed over JDK 28 at @HOME@: a pre-release build (ea), not a general-availability release"
  "early-access-by-package-version|JAVA_VERSION=\"27.0.1\",IMPLEMENTOR_VERSION=\"27~5ea-1\",OS_ARCH=\"${this_machine}\"|yes|passed over JDK 27.0.1 at @HOME@: a pre-release build (ea), not a general-availability release"
  "other-machine|JAVA_VERSION=\"27.0.2\",JAVA_RUNTIME_VERSION=\"27.0.2+7\",OS_ARCH=\"${other_machine}\"|yes|passed over JDK 27.0.2 at @HOME@: built for ${other_machine}, not for this machine"
  "no-machine|JAVA_VERSION=\"27.0.3\",JAVA_RUNTIME_VERSION=\"27.0.3+7\"|yes|passed over JDK 27.0.3 at @HOME@: its release file names no machine (OS_ARCH)"
  "broken-jlink|JAVA_VERSION=\"26.1\",JAVA_RUNTIME_VERSION=\"26.1+3\",OS_ARCH=\"${this_machine}\"|no|passed over JDK 26.1 at @HOME@: its jlink made no runtime"
  "general-availability|JAVA_VERSION=\"26.0.2\",JAVA_RUNTIME_VERSION=\"26.0.2+9-LTS\",OS_ARCH=\"${this_machine}\"|yes|")

set(jvm "${WORK}/jvm")
set(runs "${WORK}/jlink-runs")
foreach(jdk IN LISTS jdks)
  string(REPLACE "|" ";" jdk "${jdk}")
  list(GET jdk 0 name)
  list(GET jdk 1 lines)
  list(GET jdk 2 works)
  string(REPLACE "," "\n" lines "${lines}")
  file(WRITE "${jvm}/${name}/release" "IMPLEMENTOR=\"Test\"\n${lines}\nOS_NAME=\"Linux\"\n")
  set(jlink "#!/bin/sh\necho \"${name}\" >>\"${runs}\"\n")
  if(works STREQUAL "yes")
    string(APPEND jlink "while [ $# -gt 0 ]; do\n  if [ \"$1\" = --output ]; then mkdir -p \"$2/bin\" && : >\"$2/bin/java\"; fi\n  shift\ndone\n")
  else()
    string(APPEND jlink "echo 'Error: java.base not found' >&2\nexit 1\n")
  endif()
  file(WRITE "${jvm}/${name}/bin/jlink" "${jlink}")
  file(WRITE "${jvm}/${name}/bin/jdeps" "#!/bin/sh\nexit 0\n")
  file(CHMOD "${jvm}/${name}/bin/jlink" "${jvm}/${name}/bin/jdeps" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

file(WRITE "${WORK}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(runtime_jdk_choice NONE)
include(\"${SOURCE_DIR}/packaging/runtime_jdk.cmake\")
set(compiling \"\")
if(COMPILING)
  set(compiling COMPILING \"\${COMPILING}\")
endif()
starter_choose_runtime_jdk(home release reason \${compiling} JVM_DIRECTORY \"${jvm}\")
message(STATUS \"chosen: \${home} (release \${release})\")
")

foreach(compiling "${COMPILING}" "")
  file(REMOVE "${runs}")
  file(REMOVE_RECURSE "${WORK}/build")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${WORK}/project" -B "${WORK}/build" "-DCOMPILING=${compiling}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(beside "beside the compiling JDK ${compiling}")
  if(compiling STREQUAL "")
    set(beside "without a compiling JDK")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the configure ${beside} failed:\n${output}")
  endif()
  if(EXISTS "${runs}")
    file(STRINGS "${runs}" ran)
  else()
    set(ran "")
  endif()
  foreach(jdk IN LISTS jdks)
    string(REPLACE "|" ";" jdk "${jdk}")
    list(GET jdk 0 name)
    list(GET jdk 2 works)
    list(GET jdk 3 said)
    set(home "${jvm}/${name}")
    if(said STREQUAL "")
      string(FIND "${output}" "-- chosen: ${home} (release 26)" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${beside}, ${name} was not chosen:\n${output}")
      endif()
      continue()
    endif()
    string(REPLACE "@HOME@" "${home}" said "${said}")
    string(FIND "${output}" "-- Bundled runtime: ${said}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${beside}, the configure does not say '${said}':\n${output}")
    endif()
    # A JDK that is not taken for what its release file says is never run:
    # another machine's jlink runs only through an emulator.
    if(works STREQUAL "yes" AND name IN_LIST ran)
      message(FATAL_ERROR "${beside}, the jlink of ${name} was run (runs: ${ran})")
    endif()
  endforeach()
  message(STATUS "${beside}: the general-availability JDK of this machine chosen, the others passed over")
endforeach()
