# Stands in for the jar tool where add_jar creates a jar, and creates it with
# every entry dated DATE rather than at the time of the build:
#
#   cmake -DJAR=<jar tool> -DDATE=<ISO-8601 time> -P reproducible_jar.cmake -c[f][e][m] ARGS...
#
# add_jar passes the old single-dash form, "-cf" followed by "e" and "m" when
# it has an entry point or a manifest, then their values in that order. The
# jar tool's --date does not mix with that form, so it is spelt out in long
# options. The entries keep the order add_jar lists them in.
cmake_minimum_required(VERSION 3.25)

# The jar tool's arguments are the ones after this script's path.
set(first -1)
foreach(index RANGE 1 ${CMAKE_ARGC})
  if(CMAKE_ARGV${index} STREQUAL "-P")
    math(EXPR first "${index} + 2")
    break()
  endif()
endforeach()
if(first LESS 0 OR first GREATER_EQUAL CMAKE_ARGC)
  message(FATAL_ERROR "reproducible_jar.cmake: no jar arguments")
endif()

set(mode "${CMAKE_ARGV${first}}")
if(NOT mode MATCHES "^-c([fem]*)$")
  message(FATAL_ERROR "reproducible_jar.cmake: cannot translate the jar mode ${mode}")
endif()
set(letters "${CMAKE_MATCH_1}")

set(arguments --create "--date=${DATE}")
math(EXPR next "${first} + 1")
string(LENGTH "${letters}" count)
if(count GREATER 0)
  math(EXPR last_letter "${count} - 1")
  foreach(position RANGE ${last_letter})
    string(SUBSTRING "${letters}" ${position} 1 letter)
    if(next GREATER_EQUAL CMAKE_ARGC)
      message(FATAL_ERROR "reproducible_jar.cmake: ${mode} lacks a value")
    endif()
    if(letter STREQUAL "f")
      list(APPEND arguments --file "${CMAKE_ARGV${next}}")
    elseif(letter STREQUAL "e")
      list(APPEND arguments --main-class "${CMAKE_ARGV${next}}")
    else()
      list(APPEND arguments --manifest "${CMAKE_ARGV${next}}")
    endif()
    math(EXPR next "${next} + 1")
  endforeach()
endif()
while(next LESS CMAKE_ARGC)
  list(APPEND arguments "${CMAKE_ARGV${next}}")
  math(EXPR next "${next} + 1")
endwhile()

execute_process(COMMAND "${JAR}" ${arguments} COMMAND_ERROR_IS_FATAL ANY)
