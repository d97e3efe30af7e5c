# Which JDK's jlink makes the bundled runtime, for a build for this machine.
#
# starter_choose_runtime_jdk(HOME_VARIABLE RELEASE_VARIABLE REASON_VARIABLE
#                            [NAMED home] [COMPILING home])
#   NAMED      a JDK the packager named (STARTER_RUNTIME_JDK): taken as it is,
#              and its jlink must make a runtime
#   COMPILING  the JDK that compiles the Java side, a candidate beside those
#              under /usr/lib/jvm
# Without NAMED: the newest JDK (by the JAVA_VERSION of its release file)
# whose jlink makes a runtime of java.base. A JDK without jmods and without
# a linkable run-time image, or whose jlink is broken, is passed over, and the
# next newest tried. Sets HOME_VARIABLE to the JDK's directory,
# RELEASE_VARIABLE to its feature release, REASON_VARIABLE to a sentence on
# why it was taken. Stops the configure when no JDK serves.
#
# A cross build names its JDK itself: the JDKs of this machine make runtimes
# for this machine only.

# starter_jdk_version(HOME VARIABLE): the JAVA_VERSION of HOME/release, or
# empty.
function(starter_jdk_version home variable)
  set(version "")
  if(EXISTS "${home}/release")
    file(STRINGS "${home}/release" line REGEX "^JAVA_VERSION=")
    if(line MATCHES "^JAVA_VERSION=\"([0-9][0-9.]*)")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${variable} "${version}" PARENT_SCOPE)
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

function(starter_choose_runtime_jdk home_variable release_variable reason_variable)
  cmake_parse_arguments(PARSE_ARGV 3 choice "" "NAMED;COMPILING" "")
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
    set(candidates "")
    if(choice_COMPILING)
      file(REAL_PATH "${choice_COMPILING}" compiling)
      list(APPEND candidates "${compiling}")
    endif()
    file(GLOB installed LIST_DIRECTORIES true "/usr/lib/jvm/*")
    foreach(entry IN LISTS installed)
      if(IS_DIRECTORY "${entry}")
        file(REAL_PATH "${entry}" entry)
        list(APPEND candidates "${entry}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES candidates)
    # Newest first: version strings compared as versions.
    set(ordered "")
    foreach(candidate IN LISTS candidates)
      starter_jdk_version("${candidate}" version)
      if(version STREQUAL "" OR NOT EXISTS "${candidate}/bin/jlink")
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
    set(passed_over "")
    foreach(candidate IN LISTS ordered)
      starter_jlink_works("${candidate}" works)
      if(works)
        set(home "${candidate}")
        break()
      endif()
      list(APPEND passed_over "${candidate}")
    endforeach()
    if(home STREQUAL "")
      message(FATAL_ERROR "STARTER_BUNDLE_RUNTIME needs a JDK whose jlink makes a runtime; "
                          "none under /usr/lib/jvm does (tried: ${ordered})")
    endif()
    starter_jdk_version("${home}" version)
    set(reason "the newest installed JDK whose jlink makes a runtime")
    if(passed_over)
      list(JOIN passed_over ", " passed_text)
      string(APPEND reason "; passed over, as their jlink made none: ${passed_text}")
    endif()
  endif()
  string(REGEX REPLACE "^([0-9]+).*$" "\\1" release "${version}")
  set(${home_variable} "${home}" PARENT_SCOPE)
  set(${release_variable} "${release}" PARENT_SCOPE)
  set(${reason_variable} "JDK ${version} at ${home}, ${reason}" PARENT_SCOPE)
endfunction()
