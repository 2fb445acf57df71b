# Registers one ctest entry per GoogleTest suite of a test executable (run
# with --gtest_filter=Suite.*), and one per case for the suites whose name
# matches PER_CASE: the long real-mission sweeps, which run side by side, and
# the suites whose cases each need a process of their own. Run after each
# link of the executable, like gtest_discover_tests, whose naming the
# per-case entries keep. A failing case is named in the entry's output
# ("[  FAILED  ] Suite.Case").
#
# The entries of the suites that match FIRST (the real-mission sweeps, the
# longest entries) get a higher COST: ctest starts them first, so that a run
# without cost data of its own (a fresh clone) does not end on a long sweep
# started last. Once ctest has run, its measured costs order the entries.
#
# In:  TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, PER_CASE (a regular
#      expression on suite names), FIRST (one on suite names, may be empty),
#      TEST_TIMEOUT (seconds per entry).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# Drop the "# GetParam() = ..." and "# TypeParam = ..." notes; names hold
# no semicolon, so the lines can become a CMake list.
string(REGEX REPLACE "  +# [^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)$")
    if(suite STREQUAL "")
      message(FATAL_ERROR "A test case before any suite in the listing of ${TEST_EXECUTABLE}: ${line}")
    endif()
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  else()
    # Anything else ("Running main() from ...") ends the suite.
    set(suite "")
  endif()
endforeach()

# Arguments are written bracket-quoted: names may hold any character but "]=]".
set(out "")
macro(add_entry name filter)
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${TEST_TIMEOUT}")
  if(NOT "${FIRST}" STREQUAL "" AND suite MATCHES "${FIRST}")
    string(APPEND out " COST 10")
  endif()
endmacro()
set(count 0)
foreach(suite IN LISTS suites)
  set(cases "${cases_${suite}}")
  list(FILTER cases EXCLUDE REGEX "^DISABLED_")
  if(suite MATCHES "^DISABLED_|/DISABLED_" OR NOT cases)
    continue()
  endif()
  if(suite MATCHES "${PER_CASE}")
    foreach(case IN LISTS cases)
      # A skipped case shows as skipped; alone in its process, nothing else
      # can be hidden behind the note.
      add_entry("${suite}.${case}" "${suite}.${case}")
      string(APPEND out " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
      math(EXPR count "${count} + 1")
    endforeach()
  else()
    # No skip expression here: one skipped case must not mark its failing
    # neighbours as skipped. The skip stays in the output.
    add_entry("${suite}" "${suite}.*")
    string(APPEND out ")\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
