# Run by ctest (not by the configure step) for each test program that
# zl_add_test made: lists the program's GoogleTest cases and registers one
# ctest test per test suite, "<program>:<Suite>", which runs the suite's
# cases in one process (--gtest_filter=<Suite>.*).
#
# One process per suite, not per case: starting a test process under the
# sanitizers (dynamic relocations, the sanitizers' own start and their leak
# scan at exit, the fixture's module registry, Qt's platform) costs about as
# much as the cases themselves, so a case per process more than doubled the
# suite's processor time. A suite's cases share their fixture's set-up, and
# GoogleTest runs them one after another, each on a fresh fixture.
#
# The list is made again when the program is newer than the list written
# last time, or when the registration's arguments changed.
#
#   zl_test_groups(PROGRAM <name> EXECUTABLE <path> WORKING_DIRECTORY <dir>
#                  OUTPUT <file> TIMEOUT <seconds per case> LABELS <labels...>
#                  [PROPERTIES <name> <values...> ...])

function(zl_test_groups)
  cmake_parse_arguments(ARG "" "PROGRAM;EXECUTABLE;WORKING_DIRECTORY;OUTPUT;TIMEOUT"
                        "LABELS;PROPERTIES" ${ARGN})
  string(MD5 key "${ARGN}")
  set(stale TRUE)
  if(EXISTS "${ARG_OUTPUT}" AND EXISTS "${ARG_EXECUTABLE}" AND
     NOT "${ARG_EXECUTABLE}" IS_NEWER_THAN "${ARG_OUTPUT}")
    file(STRINGS "${ARG_OUTPUT}" first LIMIT_COUNT 1)
    if(first STREQUAL "# ${key}")
      set(stale FALSE)
    endif()
  endif()
  if(stale)
    _zl_write_test_groups("${key}")
  endif()
  include("${ARG_OUTPUT}")
endfunction()

# Quotes `text` for a CMake file, whatever it holds.
function(_zl_quote out text)
  set(fence "=")
  while(text MATCHES "]${fence}]")
    string(APPEND fence "=")
  endwhile()
  set(${out} "[${fence}[${text}]${fence}]" PARENT_SCOPE)
endfunction()

function(_zl_write_test_groups key)
  set(lines "# ${key}\n")
  _zl_quote(program "${ARG_PROGRAM}")
  if(NOT EXISTS "${ARG_EXECUTABLE}")
    # Not built: one failing test says so, rather than none at all.
    _zl_quote(name "${ARG_PROGRAM}_NOT_BUILT")
    string(APPEND lines "add_test(${name} ${name})\n")
    file(WRITE "${ARG_OUTPUT}" "${lines}")
    return()
  endif()
  execute_process(COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${ARG_EXECUTABLE} failed (${result}):\n"
                        "${listing}${listing_errors}")
  endif()

  # "Suite." lines, then "  Case" lines; a parameterised suite or case
  # carries a "  # ..." comment after its name.
  set(suites)
  set(suite "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(line IN LISTS listing)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      # A disabled suite runs nowhere.
      if(NOT suite MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
      endif()
    elseif(line MATCHES "^  (.+)$" AND NOT suite STREQUAL "" AND DEFINED cases_${suite})
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
      endif()
    endif()
  endforeach()

  _zl_quote(executable "${ARG_EXECUTABLE}")
  _zl_quote(directory "${ARG_WORKING_DIRECTORY}")
  _zl_quote(labels "${ARG_LABELS}")
  # The properties given, each value quoted whole (a list stays one value).
  set(properties "")
  set(value "")
  set(name "")
  foreach(item IN LISTS ARG_PROPERTIES)
    if(item MATCHES "^(ENVIRONMENT|ENVIRONMENT_MODIFICATION|RUN_SERIAL|RESOURCE_LOCK|PROCESSORS|COST|WILL_FAIL|SKIP_RETURN_CODE|DEPENDS)$")
      if(NOT name STREQUAL "")
        _zl_quote(quoted "${value}")
        string(APPEND properties " ${name} ${quoted}")
      endif()
      set(name "${item}")
      set(value "")
    else()
      list(APPEND value "${item}")
    endif()
  endforeach()
  if(NOT name STREQUAL "")
    _zl_quote(quoted "${value}")
    string(APPEND properties " ${name} ${quoted}")
  endif()

  foreach(suite IN LISTS suites)
    if(cases_${suite} EQUAL 0)
      continue()
    endif()
    # Each case keeps its own bound; a suite of many gets no more than
    # twenty minutes in all.
    math(EXPR timeout "${ARG_TIMEOUT} * ${cases_${suite}}")
    if(timeout GREATER 1200)
      set(timeout 1200)
    endif()
    if(timeout LESS ARG_TIMEOUT)
      set(timeout ${ARG_TIMEOUT})
    endif()
    _zl_quote(name "${ARG_PROGRAM}:${suite}")
    _zl_quote(filter "--gtest_filter=${suite}.*")
    string(APPEND lines
      "add_test(${name} ${executable} ${filter})\n"
      "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${directory} "
      "TIMEOUT ${timeout} LABELS ${labels}${properties})\n")
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${lines}")
endfunction()
