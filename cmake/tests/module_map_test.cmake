# build.module_map: the README's map check on a copy of a README, run with cmake -P
#   -DSOURCE_DIR=<sources> -DWORK_DIR=<a scratch folder>
# A map written from the table passes, a changed or missing row fails, and writing
# the map again leaves the text around it as it was.
cmake_minimum_required(VERSION 3.25)

set(script "${SOURCE_DIR}/cmake/module_map.cmake")
set(readme "${WORK_DIR}/README.md")
set(head "# A title\n\n    make run\n\nSome text.\n\n")
set(tail "\n\n## After the map\n\nMore text.\n")
set(begin_marker "<!-- module map: made from cmake/TallyhourModules.cmake by scripts/lint --fix -->")
set(end_marker "<!-- end of the module map -->")

function(run_map mode out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DREADME=${readme} -DMODE=${mode} -P ${script}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out} "${result}" PARENT_SCOPE)
  # CMake wraps a message's lines at a width, where depends on the paths in it.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(${out}_TEXT "${output}" PARENT_SCOPE)
endfunction()

# expect(<what fails> <condition...>)
function(expect what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")

# An empty map is written from the table; the text around it stays.
file(WRITE "${readme}" "${head}${begin_marker}\n${end_marker}${tail}")
run_map(check stale)
expect("an empty map passed the check" NOT stale EQUAL 0)
run_map(write written)
expect("writing the map failed: ${written_TEXT}" written EQUAL 0)
run_map(check fresh)
expect("the written map failed the check: ${fresh_TEXT}" fresh EQUAL 0)
file(READ "${readme}" text)
string(FIND "${text}" "${head}${begin_marker}\n| Module |" at_head)
expect("the text before the map changed" at_head EQUAL 0)
string(FIND "${text}" "${end_marker}${tail}" at_tail)
string(LENGTH "${text}" length)
string(LENGTH "${end_marker}${tail}" tail_length)
math(EXPR tail_start "${length} - ${tail_length}")
expect("the text after the map changed" at_tail EQUAL tail_start)
string(FIND "${text}" "| `records/` | — | `test_support/` |" records_row)
expect("the map has no records row as the table gives it" NOT records_row EQUAL -1)
set(written_map "${text}")

# Each change to a map the table wrote is caught.
set(names "a changed cell" "a missing row" "a row the table has not")
set(froms "| `records/` | — | `test_support/` |" "| `records/` | — | `test_support/` |\n" "${end_marker}")
set(tos "| `records/` | `store/` | `test_support/` |" "" "| `nowhere/` | — | — |\n${end_marker}")
foreach(name from to IN ZIP_LISTS names froms tos)
  string(REPLACE "${from}" "${to}" changed "${written_map}")
  expect("${name}: the case changed nothing" NOT changed STREQUAL written_map)
  file(WRITE "${readme}" "${changed}")
  run_map(check result)
  expect("${name}: passed the check" NOT result EQUAL 0)
  string(FIND "${result_TEXT}" "is not the module table's" said)
  expect("${name}: failed without saying why: ${result_TEXT}" NOT said EQUAL -1)
endforeach()

# A README without the markers fails and says so.
file(WRITE "${readme}" "${head}${tail}")
run_map(check unmarked)
expect("a README without markers passed" NOT unmarked EQUAL 0)
string(FIND "${unmarked_TEXT}" "has no module map" said)
expect("a README without markers failed without saying why: ${unmarked_TEXT}" NOT said EQUAL -1)
message(STATUS "the module map check holds")
