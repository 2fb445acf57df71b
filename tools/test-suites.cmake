# Registers the ctest entries of a test executable. Run after each link of
# the executable, like gtest_discover_tests, whose per-case naming the
# per-case entries keep. Every entry runs its cases through --gtest_filter;
# a failing case is named in the entry's output ("[  FAILED  ] Suite.Case").
#
# - The suites of one test source file share one entry (one process): a
#   process start under the sanitizers, with the leak check at its end (and
#   Qt's start for the window), costs 0.2 to 0.6 s of processor time, as
#   much as most suites' own work. The entry is named after the file and
#   its suites ("editor_state_test[EditorIndexAfterCommits,EditorDirty]"),
#   so that "ctest -R Suite" still finds it; a file of one suite names the
#   entry after the suite alone.
# - The suites that match ALONE, the long ones, keep one entry each.
# - The suites that match PER_CASE keep one entry per case: the long
#   real-mission sweeps, which run side by side, and the suites whose cases
#   each need a process of their own. There, the cases whose parameter is a
#   file of less than SMALL_FILE bytes (a small mission: a fraction of a
#   second each) share one entry, "Suite.SmallFiles" (unless the suite
#   matches OWN_PROCESS). The suites that match PER_CASE and WHOLE, sweeps
#   whose every case is short, are gathered like the others.
#
# The entries of the suites that match FIRST (the real-mission sweeps, the
# longest entries) get a higher COST, and the entries of several suites or
# cases a middle one: ctest starts them first, so that a run without cost
# data of its own (a fresh clone) does not end on a long entry started last.
# Once ctest has run, its measured costs order the entries.
#
# In:  TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, PER_CASE (a regular
#      expression on suite names), ALONE, WHOLE, FIRST and OWN_PROCESS (the same,
#      each may be empty), SMALL_FILE (bytes, 0 for none), TEST_TIMEOUT
#      (seconds per entry).
cmake_minimum_required(VERSION 3.25)

set(json_listing "${CTEST_FILE}.listing.json")
file(REMOVE "${json_listing}")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${json_listing}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${json_listing}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# The source file of each suite (of its first case), from the JSON listing.
file(READ "${json_listing}" json)
file(REMOVE "${json_listing}")
string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last "${suite_count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite_object GET "${json}" testsuites ${i})
    string(JSON name GET "${suite_object}" name)
    string(JSON source ERROR_VARIABLE no_source GET "${suite_object}" testsuite 0 file)
    if(no_source)
      set(source "")
    endif()
    set("file_${name}" "${source}")
  endforeach()
endif()

# The text listing: suites, cases and the parameter notes
# ("  Case  # GetParam() = "/path/x.miz""), which are taken off the names;
# names hold no semicolon, so the lines can become a CMake list. A bracket
# or backslash in a note would join the lines after it into one item (a
# list's brackets group its items, a backslash escapes the separator), and
# their suites and cases would be registered nowhere: they are held as
# placeholders, and given back in the parameters taken from the notes.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\\" "<QUORVANE-BACKSLASH>" listing "${listing}")
string(REPLACE "[" "<QUORVANE-OPEN>" listing "${listing}")
string(REPLACE "]" "<QUORVANE-CLOSE>" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  set(parameter "")
  if(line MATCHES "^(  [^ ]+)  +# GetParam\\(\\) = \\(?\"([^\"]*)\"")
    set(parameter "${CMAKE_MATCH_2}")
    set(line "${CMAKE_MATCH_1}")
    string(REPLACE "<QUORVANE-BACKSLASH>" "\\" parameter "${parameter}")
    string(REPLACE "<QUORVANE-OPEN>" "[" parameter "${parameter}")
    string(REPLACE "<QUORVANE-CLOSE>" "]" parameter "${parameter}")
  endif()
  string(REGEX REPLACE "  +# [^\n]*" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)$")
    if(suite STREQUAL "")
      message(FATAL_ERROR "A test case before any suite in the listing of ${TEST_EXECUTABLE}: ${line}")
    endif()
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
    set("parameter_${suite}.${CMAKE_MATCH_1}" "${parameter}")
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
set(count 0)
macro(add_entry name filter cost)
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${TEST_TIMEOUT}")
  if(NOT "${FIRST}" STREQUAL "" AND suite MATCHES "${FIRST}")
    string(APPEND out " COST 10")
  elseif(NOT "${cost}" STREQUAL "0")
    string(APPEND out " COST ${cost}")
  endif()
  math(EXPR count "${count} + 1")
endmacro()

set(sources "")
foreach(suite IN LISTS suites)
  set(cases "${cases_${suite}}")
  list(FILTER cases EXCLUDE REGEX "^DISABLED_")
  if(suite MATCHES "^DISABLED_|/DISABLED_" OR NOT cases)
    continue()
  endif()
  if(suite MATCHES "${PER_CASE}" AND ("${WHOLE}" STREQUAL "" OR NOT suite MATCHES "${WHOLE}"))
    set(small "")
    foreach(case IN LISTS cases)
      set(parameter "${parameter_${suite}.${case}}")
      set(size 0)
      if(SMALL_FILE GREATER 0 AND NOT parameter STREQUAL "" AND IS_ABSOLUTE "${parameter}"
         AND EXISTS "${parameter}" AND NOT IS_DIRECTORY "${parameter}"
         AND ("${OWN_PROCESS}" STREQUAL "" OR NOT suite MATCHES "${OWN_PROCESS}"))
        file(SIZE "${parameter}" size)
        if(size LESS SMALL_FILE)
          list(APPEND small "${case}")
          continue()
        endif()
      endif()
      # A skipped case shows as skipped; alone in its process, nothing else
      # can be hidden behind the note.
      add_entry("${suite}.${case}" "${suite}.${case}" 0)
      string(APPEND out " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endforeach()
    list(LENGTH small small_count)
    if(small_count EQUAL 1)
      add_entry("${suite}.${small}" "${suite}.${small}" 0)
      string(APPEND out " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    elseif(small_count GREATER 1)
      list(TRANSFORM small PREPEND "${suite}.")
      list(JOIN small ":" filter)
      # No skip expression on an entry of several cases: one skipped case
      # must not mark its failing neighbours as skipped. The skip stays in
      # the output.
      add_entry("${suite}.SmallFiles" "${filter}" 5)
      string(APPEND out ")\n")
    endif()
  elseif((NOT "${ALONE}" STREQUAL "" AND suite MATCHES "${ALONE}") OR "${file_${suite}}" STREQUAL "")
    add_entry("${suite}" "${suite}.*" 0)
    string(APPEND out ")\n")
  else()
    # Gathered by source file below, in the order of their first suites.
    list(FIND sources "${file_${suite}}" index)
    if(index EQUAL -1)
      list(LENGTH sources index)
      list(APPEND sources "${file_${suite}}")
    endif()
    list(APPEND "suites_of_${index}" "${suite}")
  endif()
endforeach()

set(suite "")
set(index 0)
foreach(source IN LISTS sources)
  set(grouped "${suites_of_${index}}")
  math(EXPR index "${index} + 1")
  list(LENGTH grouped grouped_count)
  if(grouped_count EQUAL 1)
    set(suite "${grouped}")
    add_entry("${grouped}" "${grouped}.*" 0)
  else()
    get_filename_component(stem "${source}" NAME_WE)
    list(JOIN grouped "," names)
    set(patterns "${grouped}")
    list(TRANSFORM patterns APPEND ".*")
    list(JOIN patterns ":" filter)
    set(suite "")
    add_entry("${stem}[${names}]" "${filter}" 5)
  endif()
  # No skip expression here: one skipped case must not mark its failing
  # neighbours as skipped. The skip stays in the output.
  string(APPEND out ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
