# Keeps the build's own circumstances out of what ships, so that the same
# commit gives byte-identical packages whoever builds it, wherever, whenever
# and under whatever umask:
# - one time for everything that records a time: SOURCE_DATE_EPOCH when the
#   builder sets it, else the last commit's time, else the time of this
#   project's top-level CMakeLists.txt (a source tarball keeps that);
# - no build or source path in the compiled code: the launcher's build-id
#   covers its debug information, which outlives the stripping;
# - the demo jar's entries carry that time (STARTER_REPRODUCIBLE_JAR);
# - each package's staging tree gets fixed modes and times before it is
#   packed, and the .deb and the tarball are fixed after packing
#   (reproducible_staging.cmake, reproducible_archives.cmake).
#
# Included from the top-level CMakeLists.txt before any target is made, so
# that the compile options reach every target.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(STARTER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(STARTER_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      RESULT_VARIABLE starter_git_status
      OUTPUT_VARIABLE starter_git_time
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(starter_git_status EQUAL 0 AND starter_git_time MATCHES "^[0-9]+$")
      set(STARTER_SOURCE_DATE_EPOCH "${starter_git_time}")
      # A new commit, checkout or reset moves HEAD's log: configure again so
      # that the packages take the new commit's time.
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE starter_git_head_log
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(starter_git_head_log AND EXISTS "${starter_git_head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${starter_git_head_log}")
      endif()
    endif()
  endif()
  if(STARTER_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP "${CMAKE_SOURCE_DIR}/CMakeLists.txt" STARTER_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()

# Where several prefixes match, the compiler takes the one given last: the
# build directory's come after the source tree's, for a build directory inside
# the source tree (build/debug of the presets). The build directory itself is
# the compiler's working directory, which the debug information records; it
# is mapped without a trailing "/" unless that would cut into the source
# tree's own path (a source tree /src/app-1 beside a build directory /src/app).
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
string(FIND "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}" starter_binary_in_source_path)
if(NOT starter_binary_in_source_path EQUAL 0)
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
endif()
add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

# A jar tool for add_jar that dates every entry at the source time instead of
# the build's: set Java_JAR_EXECUTABLE to it in the directory that makes the
# jar. The jar tool's --date wants an ISO-8601 time, and string(TIMESTAMP)
# gives the time of SOURCE_DATE_EPOCH when that is set. The variable then
# comes back as it was, unset included: every later compiler check and
# compile runs in this environment, and clang 19 refuses a
# SOURCE_DATE_EPOCH that is set but empty.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(starter_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${STARTER_SOURCE_DATE_EPOCH}")
string(TIMESTAMP starter_jar_date "%Y-%m-%dT%H:%M:%SZ" UTC)
if(DEFINED starter_saved_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${starter_saved_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
set(STARTER_REPRODUCIBLE_JAR
    "${CMAKE_COMMAND}" "-DJAR=${Java_JAR_EXECUTABLE}" "-DDATE=${starter_jar_date}"
    -P "${CMAKE_CURRENT_LIST_DIR}/reproducible_jar.cmake")

# Read by cpack: the time for the .deb's and the .rpm's own records, and the
# scripts that fix the staging tree and the tarball.
set(CPACK_STARTER_SOURCE_DATE_EPOCH "${STARTER_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/reproducible_staging.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/reproducible_archives.cmake")
