# Which JDK's jlink makes the bundled runtime, for a build for this machine.
#
# starter_choose_runtime_jdk(HOME_VARIABLE RELEASE_VARIABLE REASON_VARIABLE
#                            [NAMED home] [COMPILING home] [JVM_DIRECTORY dir])
#   NAMED      a JDK the packager named (STARTER_RUNTIME_JDK): taken as it is,
#              and its jlink must make a runtime
#   COMPILING  the JDK that compiles the Java side, a candidate beside those
#              in JVM_DIRECTORY
#   JVM_DIRECTORY  where the installed JDKs are (default /usr/lib/jvm)
# Without NAMED: the newest JDK (by the JAVA_VERSION of its release file) that
# is built for this machine, is a general-availability release and whose
# jlink makes a runtime of java.base. Passed over, each with a status line
# that says why:
# - a JDK of another machine (OS_ARCH of its release file), which jlink runs
#   here only through an emulator (qemu's binfmt handlers) and whose runtime
#   would not run here at all. This machine is the compiling JDK's OS_ARCH,
#   or without one CMake's CMAKE_SYSTEM_PROCESSOR;
# - an early-access or other pre-release build (Debian's openjdk-N before
#   N's release, version N~Bea: a pre-release identifier after the version
#   number, as in JAVA_VERSION="28-ea" or JAVA_RUNTIME_VERSION="28-ea+18",
#   or "~...ea"), which nobody supports and which changes under its users;
# - a JDK without jmods and without a linkable run-time image, or whose jlink
#   is broken: the next newest is tried.
# Sets HOME_VARIABLE to the JDK's directory, RELEASE_VARIABLE to its feature
# release, REASON_VARIABLE to a sentence on why it was taken. Stops the
# configure when no JDK serves.
#
# A cross build names its JDK itself: the JDKs of this machine make runtimes
# for this machine only.

# starter_jdk_field(HOME KEY VARIABLE): the value of KEY in HOME/release
# (without its quotes; some vendors end lines with CR LF), or empty.
function(starter_jdk_field home key variable)
  set(value "")
  if(EXISTS "${home}/release")
    file(STRINGS "${home}/release" lines REGEX "^${key}=")
    foreach(line IN LISTS lines)
      if(line MATCHES "^${key}=\"?([^\"\r]*)")
        set(value "${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# starter_jdk_version(HOME VARIABLE): the version number of HOME/release's
# JAVA_VERSION (what precedes any pre-release identifier), or empty.
function(starter_jdk_version home variable)
  starter_jdk_field("${home}" JAVA_VERSION line)
  set(version "")
  if(line MATCHES "^([0-9][0-9.]*)")
    set(version "${CMAKE_MATCH_1}")
  endif()
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()

# starter_machine(NAME VARIABLE): one spelling of a machine type, as OpenJDK
# writes OS_ARCH from release 9 on (x86_64, aarch64, ...), for the names
# other places give it: JDK 8's release file (amd64), uname -m (i686,
# armv7l), CMake on other systems (AMD64, arm64).
function(starter_machine name variable)
  string(TOLOWER "${name}" name)
  if(name MATCHES "^(x86_64|amd64|x64)$")
    set(name x86_64)
  elseif(name MATCHES "^(aarch64|arm64)$")
    set(name aarch64)
  elseif(name MATCHES "^(x86|i[3-6]86)$")
    set(name x86)
  elseif(name MATCHES "^arm")
    set(name arm)
  endif()
  set(${variable} "${name}" PARENT_SCOPE)
endfunction()

# starter_jdk_pre_release(HOME VARIABLE): the pre-release identifier of
# HOME's build (e.g. "ea"), or empty for a general-availability release.
# Java's version strings put it right after the version number, behind a
# "-" ($VNUM-$PRE+$BUILD-$OPT), where a release has "+" or nothing:
# "17.0.15+6-Debian-1deb12u1" and "25.0.3+9-LTS" are releases. JAVA_VERSION
# may hold the version number alone (jlink writes it so), JAVA_RUNTIME_VERSION
# the whole; a Debian package version in any of them says "~...ea".
function(starter_jdk_pre_release home variable)
  set(pre "")
  foreach(key JAVA_VERSION JAVA_RUNTIME_VERSION IMPLEMENTOR_VERSION)
    starter_jdk_field("${home}" ${key} value)
    if(key MATCHES "^JAVA_" AND value MATCHES "^[0-9][0-9.]*-([A-Za-z0-9]+)")
      set(pre "${CMAKE_MATCH_1}")
    elseif(value MATCHES "~[0-9.+]*ea")
      set(pre ea)
    endif()
    if(NOT pre STREQUAL "")
      break()
    endif()
  endforeach()
  set(${variable} "${pre}" PARENT_SCOPE)
endfunction()

# starter_jlink_works(HOME VARIABLE): whether HOME's jlink makes a runtime.
function(starter_jlink_works home variable)
  set(works FALSE)
  if(EXISTS "${home}/bin/jlink" AND EXISTS "${home}/bin/jdeps")
    string(SHA1 tag "${home}")
    set(probe "${CMAKE_BINARY_DIR}/packaging/jlink-probe-${tag}")
    file(REMOVE_RECURSE "${probe}")
    execute_process(
      COMMAND "${home}/bin/jlink" --add-modules java.base --output "${probe}"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0 AND EXISTS "${probe}/bin/java")
      set(works TRUE)
    endif()
    file(REMOVE_RECURSE "${probe}")
  endif()
  set(${variable} ${works} PARENT_SCOPE)
endfunction()

# starter_pass_over(LIST HOME WHY): says that the JDK at HOME is not taken,
# and why, and adds it to LIST for the message of a configure that finds none.
macro(starter_pass_over list home why)
  starter_jdk_field("${home}" JAVA_VERSION passed_version)
  message(STATUS "Bundled runtime: passed over JDK ${passed_version} at ${home}: ${why}")
  list(APPEND ${list} "${home} (${why})")
endmacro()

function(starter_choose_runtime_jdk home_variable release_variable reason_variable)
  cmake_parse_arguments(PARSE_ARGV 3 choice "" "NAMED;COMPILING;JVM_DIRECTORY" "")
  if(choice_NAMED)
    file(REAL_PATH "${choice_NAMED}" home)
    starter_jdk_version("${home}" version)
    starter_jlink_works("${home}" works)
    if(version STREQUAL "" OR NOT works)
      message(FATAL_ERROR "STARTER_RUNTIME_JDK=${choice_NAMED} is no JDK whose jlink makes a runtime "
                          "(it needs bin/jlink, bin/jdeps and a release file)")
    endif()
    set(reason "named by STARTER_RUNTIME_JDK")
  else()
    set(jvm_directory /usr/lib/jvm)
    if(choice_JVM_DIRECTORY)
      set(jvm_directory "${choice_JVM_DIRECTORY}")
    endif()
    set(candidates "")
    set(machine "")
    if(choice_COMPILING)
      file(REAL_PATH "${choice_COMPILING}" compiling)
      list(APPEND candidates "${compiling}")
      starter_jdk_field("${compiling}" OS_ARCH machine)
      set(machine_source "the compiling JDK's")
    endif()
    if(machine STREQUAL "")
      set(machine "${CMAKE_SYSTEM_PROCESSOR}")
      if(machine STREQUAL "")
        set(machine "${CMAKE_HOST_SYSTEM_PROCESSOR}")
      endif()
      set(machine_source "this build's")
    endif()
    starter_machine("${machine}" machine)
    file(GLOB installed LIST_DIRECTORIES true "${jvm_directory}/*")
    list(SORT installed)
    foreach(entry IN LISTS installed)
      if(IS_DIRECTORY "${entry}")
        file(REAL_PATH "${entry}" entry)
        list(APPEND candidates "${entry}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES candidates)
    # The JDKs with jlink (a JRE, or a directory that is no JDK, is none) of
    # this machine and of a general-availability release, newest first:
    # version strings compared as versions.
    set(ordered "")
    set(passed_over "")
    foreach(candidate IN LISTS candidates)
      starter_jdk_version("${candidate}" version)
      if(version STREQUAL "" OR NOT EXISTS "${candidate}/bin/jlink")
        continue()
      endif()
      starter_jdk_field("${candidate}" OS_ARCH candidate_machine)
      starter_machine("${candidate_machine}" candidate_machine)
      starter_jdk_pre_release("${candidate}" pre_release)
      if(candidate_machine STREQUAL "")
        starter_pass_over(passed_over "${candidate}" "its release file names no machine (OS_ARCH)")
        continue()
      elseif(NOT candidate_machine STREQUAL machine)
        starter_pass_over(passed_over "${candidate}"
                          "built for ${candidate_machine}, not for this machine (${machine_source} ${machine})")
        continue()
      elseif(NOT pre_release STREQUAL "")
        starter_pass_over(passed_over "${candidate}"
                          "a pre-release build (${pre_release}), not a general-availability release")
        continue()
      endif()
      set(placed FALSE)
      set(index 0)
      foreach(other IN LISTS ordered)
        starter_jdk_version("${other}" other_version)
        if(version VERSION_GREATER other_version)
          list(INSERT ordered ${index} "${candidate}")
          set(placed TRUE)
          break()
        endif()
        math(EXPR index "${index} + 1")
      endforeach()
      if(NOT placed)
        list(APPEND ordered "${candidate}")
      endif()
    endforeach()
    set(home "")
    foreach(candidate IN LISTS ordered)
      starter_jlink_works("${candidate}" works)
      if(works)
        set(home "${candidate}")
        break()
      endif()
      starter_pass_over(passed_over "${candidate}" "its jlink made no runtime of java.base")
    endforeach()
    if(home STREQUAL "")
      list(JOIN passed_over "; " passed_text)
      message(FATAL_ERROR "STARTER_BUNDLE_RUNTIME needs a general-availability JDK for this machine (${machine}) "
                          "whose jlink makes a runtime; neither the compiling JDK nor any in ${jvm_directory} is "
                          "one (passed over: ${passed_text}). Install one, or name a JDK with "
                          "-DSTARTER_RUNTIME_JDK")
    endif()
    starter_jdk_version("${home}" version)
    string(CONCAT reason "the newest installed general-availability JDK for this machine (${machine}) "
                  "whose jlink makes a runtime")
  endif()
  string(REGEX REPLACE "^([0-9]+).*$" "\\1" release "${version}")
  set(${home_variable} "${home}" PARENT_SCOPE)
  set(${release_variable} "${release}" PARENT_SCOPE)
  set(${reason_variable} "JDK ${version} at ${home}, ${reason}" PARENT_SCOPE)
endfunction()
