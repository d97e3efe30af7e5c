# The archive of the application's classes that a runtime made for a fixed
# place names (make_runtime.cmake's INSTALLED_AT), and the install script
# makes for the jar as installed (dump_archive.sh): which kind this runtime
# gets, and the options that name it.
#
#   layer   a dynamic archive of the application's classes on the runtime's
#           archive of its own classes (-XX:ArchiveClassesAtExit): what a
#           runtime before release 24 can do. A jar that no longer matches
#           costs the layer alone.
#   static  a static archive of the runtime's and the application's classes
#           with their class linking done ahead of time (-Xshare:dump from
#           the training run's class list, -XX:+AOTClassLinking), from
#           release 24 on. It holds the jar's path, size and modification
#           time, and a runtime that finds them changed maps none of it and
#           loads every class from its modules and the jar.
#
#   cache   the AOT cache with method profiles (-XX:AOTMode=create from the
#           AOT configuration a training run records, -XX:AOTMode=record): the
#           static archive's classes, linked ahead of time, with the profiles
#           of the methods the run ran, from release 24 on, and only on a
#           runtime that refuses the cache for a replaced jar. A runtime may
#           take it over a replaced jar and run the cache's old classes:
#           starter_aot_cache_refuses_changed_jar proves, on the runtime
#           itself, whether it refuses a changed jar; one that does not gets
#           the static archive, and the build says what it found.
#
# Included by make_runtime.cmake, which runs with cmake -P.

# starter_aot_cache_refuses_changed_jar(JDK_BIN WORK RESULT DETAIL): makes an
# AOT cache for a small jar with JDK_BIN's tools, replaces the jar with one
# of new code under the same class name, and runs the class with the cache.
# RESULT is TRUE when the new code runs, FALSE when the cache's old code runs
# or the probe cannot tell; DETAIL says what was seen.
function(starter_aot_cache_refuses_changed_jar jdk_bin work result_variable detail_variable)
  set(result FALSE)
  file(REMOVE_RECURSE "${work}")
  foreach(version recorded replaced)
    if(version STREQUAL "recorded")
      set(body "System.out.println(\"recorded\");")
    else()
      # New code, and a larger class, under the same name.
      set(body "System.out.println(\"replaced\" + (args.length + 1)); if (args.length > 9) { System.exit(3); }")
    endif()
    file(WRITE "${work}/${version}-source/AotProbe.java"
         "public final class AotProbe { public static void main(String[] args) { ${body} } }\n")
  endforeach()
  set(steps "")
  foreach(version recorded replaced)
    list(APPEND steps
         "${jdk_bin}/javac|-d|${work}/${version}|${work}/${version}-source/AotProbe.java"
         "${jdk_bin}/jar|--create|--file|${work}/${version}.jar|-C|${work}/${version}|.")
  endforeach()
  list(APPEND steps
       "${CMAKE_COMMAND}|-E|copy|${work}/recorded.jar|${work}/probe.jar"
       "${jdk_bin}/java|-XX:AOTMode=record|-XX:AOTConfiguration=${work}/probe.aotconf|-cp|${work}/probe.jar|AotProbe"
       "${jdk_bin}/java|-XX:AOTMode=create|-XX:AOTConfiguration=${work}/probe.aotconf|-XX:AOTCache=${work}/probe.aot|-cp|${work}/probe.jar"
       "${CMAKE_COMMAND}|-E|copy|${work}/replaced.jar|${work}/probe.jar")
  foreach(step IN LISTS steps)
    string(REPLACE "|" ";" command "${step}")
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      list(GET command 0 program)
      string(STRIP "${output}${errors}" said)
      set(${result_variable} FALSE PARENT_SCOPE)
      set(${detail_variable} "the probe could not make its AOT cache (${program}: ${status} ${said})" PARENT_SCOPE)
      file(REMOVE_RECURSE "${work}")
      return()
    endif()
  endforeach()
  execute_process(
    COMMAND "${jdk_bin}/java" "-XX:AOTCache=${work}/probe.aot" -Xlog:disable -cp "${work}/probe.jar" AotProbe
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(STRIP "${output}" output)
  if(status EQUAL 0 AND output STREQUAL "replaced1")
    set(result TRUE)
    set(detail "a jar replaced after the AOT cache was made runs its new code")
  elseif(output STREQUAL "recorded")
    set(detail "a jar replaced after the AOT cache was made still runs the cache's old classes")
  else()
    set(detail "the probe's replaced jar gave '${output}${errors}' (${status})")
  endif()
  file(REMOVE_RECURSE "${work}")
  set(${result_variable} ${result} PARENT_SCOPE)
  set(${detail_variable} "${detail}" PARENT_SCOPE)
endfunction()

# starter_app_archive_kind(RELEASE JDK_BIN WORK KIND REASON): the kind of
# archive (layer, static or cache) for a runtime of feature release RELEASE
# made by the JDK in JDK_BIN, and why.
function(starter_app_archive_kind release jdk_bin work kind_variable reason_variable)
  if(release LESS 24)
    set(${kind_variable} layer PARENT_SCOPE)
    set(${reason_variable} "release ${release} links no classes ahead of time: a layer of the application's classes"
        PARENT_SCOPE)
    return()
  endif()
  starter_aot_cache_refuses_changed_jar("${jdk_bin}" "${work}" refuses detail)
  if(refuses)
    set(${kind_variable} cache PARENT_SCOPE)
    set(${reason_variable} "the AOT cache with the method profiles of a training run, safe on this runtime (${detail})"
        PARENT_SCOPE)
    return()
  else()
    string(CONCAT reason "the AOT cache is not safe on this runtime (${detail}); the static archive with ahead-of-time "
               "class linking, which checks the jar's size and time")
  endif()
  set(${kind_variable} static PARENT_SCOPE)
  set(${reason_variable} "${reason}" PARENT_SCOPE)
endfunction()

# starter_app_archive_options(ARCHIVE JAVA KIND VARIABLE): the runtime's own
# options for the archive at ARCHIVE, of KIND: they name it (an AOT cache by
# -XX:AOTCache, which also replays its profiles; the others by
# -XX:SharedArchiveFile), and keep the runtime from writing about it on
# standard output (the application's log) when it does not match, is missing
# or cannot be read; the launch goes on without it as it would without any.
# A launch's own -Xlog options, given after these, still show it. JAVA (the
# JDK's java) tells which log tags this release has.
function(starter_app_archive_options archive java kind variable)
  if(kind STREQUAL "cache")
    set(options "-XX:AOTCache=${archive}")
  else()
    set(options "-XX:SharedArchiveFile=${archive}")
  endif()
  foreach(tags "cds*" "aot*")
    execute_process(COMMAND "${java}" "-Xlog:${tags}=off" -version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      list(APPEND options "-Xlog:${tags}=off")
    endif()
  endforeach()
  set(${variable} "${options}" PARENT_SCOPE)
endfunction()

# starter_recording_option(OPTION VARIABLE): for the runtime that records the
# AOT configuration, in place of OPTION (the cache's -XX:AOTCache=...): a
# system property of the same length, which names nothing. A configuration
# serves only a runtime whose module image has the size of the one it was
# recorded with, the runtime's own options are part of that image, and a
# runtime that names a cache refuses to record: so the recording runtime is
# the same runtime, with this option in place of the cache's.
function(starter_recording_option option variable)
  set(recording "-Dvelmora.recording=")
  string(LENGTH "${option}" length)
  string(LENGTH "${recording}" recording_length)
  while(recording_length LESS length)
    string(APPEND recording "x")
    math(EXPR recording_length "${recording_length} + 1")
  endwhile()
  if(NOT recording_length EQUAL length)
    set(recording "")
  endif()
  set(${variable} "${recording}" PARENT_SCOPE)
endfunction()
