# runner_discover_tests(target)
#
# Registers every test of a runner executable with CTest under its own name,
# run as `<target> --exact <name>`. The tests are listed when ctest runs (not
# when building), through the cross-compiling emulator where there is one, so
# this works for the Windows build under Wine too. The list is read again
# whenever the executable is newer than it.
#
# TEST_DISCOVERY_TIMEOUT (seconds) bounds the listing: it only matters when
# something is broken, so it allows for an emulator's cold start on a busy
# machine.

set(TEST_DISCOVERY_TIMEOUT 600 CACHE STRING "Seconds that listing a test executable's tests may take")

# Cached, so that the function works from any directory of a project that
# reached this file through add_subdirectory as well as find_package.
set(_RUNNER_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

function(runner_discover_tests target)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_runner_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_runner_include.cmake")
  set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_executable \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"${tests_file}\" OR _executable IS_NEWER_THAN \"${tests_file}\")
  include(\"${_RUNNER_DISCOVER_SCRIPT}\")
  _runner_write_tests(\"${target}\" \"\${_executable}\" \"${emulator}\" \"${tests_file}\" \"${TEST_DISCOVERY_TIMEOUT}\")
endif()
include(\"${tests_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs at ctest time: lists the tests and writes one add_test per test.
function(_runner_write_tests target executable emulator tests_file timeout)
  execute_process(
    COMMAND ${emulator} "${executable}" --list --format terse
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT ${timeout})
  if(NOT status EQUAL 0)
    set(content "add_test(${target}_NOT_LISTED \"${executable}\" --list)\n")
    string(APPEND content "set_tests_properties(${target}_NOT_LISTED PROPERTIES WILL_FAIL FALSE)\n")
    message(WARNING "could not list the tests of ${target} (status ${status}): ${errors}")
    file(WRITE "${tests_file}" "${content}")
    return()
  endif()
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+): (test|benchmark)$")
      set(name "${CMAKE_MATCH_1}")
      if(emulator)
        string(APPEND content "add_test(\"${name}\" \"${emulator}\" \"${executable}\" --exact \"${name}\")\n")
      else()
        string(APPEND content "add_test(\"${name}\" \"${executable}\" --exact \"${name}\")\n")
      endif()
      string(APPEND content "set_tests_properties(\"${name}\" PROPERTIES LABELS ${target})\n")
    endif()
  endforeach()
  file(WRITE "${tests_file}" "${content}")
endfunction()
