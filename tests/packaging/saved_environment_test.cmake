# Run as `cmake -DSOURCE_DIR=... -DWORK=... -P saved_environment_test.cmake`.
# packaging/reproducible.cmake sets SOURCE_DATE_EPOCH for a moment while it
# configures; afterwards the environment, which every later compiler check
# and compile inherits, must be as the builder left it: unset stays unset
# (clang 19 refuses an empty one), a value keeps its value, even one the
# build does not take as a time.
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(saved_environment NONE)
include(\"${SOURCE_DIR}/packaging/reproducible.cmake\")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  message(STATUS \"after: [\$ENV{SOURCE_DATE_EPOCH}]\")
else()
  message(STATUS \"after: unset\")
endif()
")

# case: the environment given to the configure, and what must come out.
set(cases
  "--unset=SOURCE_DATE_EPOCH|unset"
  "SOURCE_DATE_EPOCH=1700000000|[1700000000]"
  "SOURCE_DATE_EPOCH=yesterday|[yesterday]")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 environment)
  list(GET case 1 expected)
  math(EXPR index "${index} + 1")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "${environment}"
            "${CMAKE_COMMAND}" -S "${WORK}/project" -B "${WORK}/build-${index}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configure with ${environment} failed:\n${output}")
  endif()
  string(REGEX MATCH "after: [^\n]*" after "${output}")
  if(NOT after STREQUAL "after: ${expected}")
    message(FATAL_ERROR "with ${environment}, SOURCE_DATE_EPOCH ${after}, expected ${expected}")
  endif()
  message(STATUS "with ${environment}: ${after}")
endforeach()
