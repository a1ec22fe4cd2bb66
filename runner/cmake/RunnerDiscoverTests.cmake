# runner_discover_tests(<target>
#                       [TEST_PREFIX <prefix>] [TEST_SUFFIX <suffix>]
#                       [EXTRA_ARGS <arg>...] [PROPERTIES <name> <value>...]
#                       [DISCOVERY_TIMEOUT <seconds>])
#
# Registers every test of a runner executable with CTest, as
# `<prefix><name><suffix>`, run as `<target> --exact <name> <extra args>`.
# Each test is labelled with the target's name and with its tags
# (runner::tags), and gets the PROPERTIES given (as for
# set_tests_properties). A test that the runner reports as ignored (marked
# ignored, or skipped by the test itself) shows as Skipped in CTest.
#
# The tests are listed when ctest runs (not when building), through the
# cross-compiling emulator where there is one, so this works for the Windows
# build under Wine too. The list is read again whenever the executable is
# newer than it. DISCOVERY_TIMEOUT (seconds; default TEST_DISCOVERY_TIMEOUT)
# bounds the listing: it only matters when something is broken, so the
# default allows for an emulator's cold start on a busy machine.

set(TEST_DISCOVERY_TIMEOUT 600 CACHE STRING "Seconds that listing a test executable's tests may take")

# Cached, so that the function works from any directory of a project that
# reached this file through add_subdirectory as well as find_package.
set(_RUNNER_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

function(runner_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "runner_discover_tests(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT "${TEST_DISCOVERY_TIMEOUT}")
  endif()
  list(LENGTH arg_PROPERTIES _property_words)
  math(EXPR _odd "${_property_words} % 2")
  if(_odd)
    message(FATAL_ERROR "runner_discover_tests(${target}): PROPERTIES takes pairs of a name and a value")
  endif()
  # Two calls for one target (with other prefixes or arguments) keep their
  # lists apart.
  string(MD5 _call "${arg_TEST_PREFIX}|${arg_TEST_SUFFIX}|${arg_EXTRA_ARGS}|${arg_PROPERTIES}")
  string(SUBSTRING "${_call}" 0 8 _call)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${_call}_runner_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${_call}_runner_include.cmake")
  # Bracket arguments carry every value through unchanged, lists included.
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_runner_target [==[${target}]==])
set(_runner_executable [==[$<TARGET_FILE:${target}>]==])
set(_runner_emulator [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(_runner_prefix [==[${arg_TEST_PREFIX}]==])
set(_runner_suffix [==[${arg_TEST_SUFFIX}]==])
set(_runner_extra_args [==[${arg_EXTRA_ARGS}]==])
set(_runner_properties [==[${arg_PROPERTIES}]==])
set(_runner_timeout [==[${arg_DISCOVERY_TIMEOUT}]==])
set(_runner_tests_file [==[${tests_file}]==])
if(NOT EXISTS \"\${_runner_tests_file}\" OR _runner_executable IS_NEWER_THAN \"\${_runner_tests_file}\"
   OR \"${include_file}\" IS_NEWER_THAN \"\${_runner_tests_file}\")
  include([==[${_RUNNER_DISCOVER_SCRIPT}]==])
  _runner_write_tests()
endif()
include(\"\${_runner_tests_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One argument of a generated command, as a bracket argument.
function(_runner_quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

# Runs at ctest time, with the _runner_* values of the include file: lists
# the tests and writes one add_test per test.
function(_runner_write_tests)
  # The JSON listing, one test per line, carries each test's tags; its
  # names come escaped, so that any name arrives whole. It needs the gate of
  # the unstable options, set here for the listing alone: the tests that
  # ctest runs later inherit this process's environment.
  set(gate_was_set FALSE)
  if(DEFINED ENV{HARNESS_UNSTABLE})
    set(gate_was_set TRUE)
    set(gate_was "$ENV{HARNESS_UNSTABLE}")
  endif()
  set(ENV{HARNESS_UNSTABLE} 1)
  execute_process(
    COMMAND ${_runner_emulator} "${_runner_executable}" -Z unstable-options --list --format json
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT ${_runner_timeout})
  if(gate_was_set)
    set(ENV{HARNESS_UNSTABLE} "${gate_was}")
  else()
    unset(ENV{HARNESS_UNSTABLE})
  endif()
  if(NOT status EQUAL 0)
    set(not_listed "${_runner_prefix}${_runner_target}_NOT_LISTED${_runner_suffix}")
    set(content "add_test([==[${not_listed}]==] [==[${_runner_executable}]==] --list)\n")
    message(WARNING "could not list the tests of ${_runner_target} (status ${status}): ${errors}")
    file(WRITE "${_runner_tests_file}" "${content}")
    return()
  endif()

  set(command "")
  foreach(word IN LISTS _runner_emulator)
    _runner_quoted(word "${word}")
    string(APPEND command " ${word}")
  endforeach()
  _runner_quoted(word "${_runner_executable}")
  string(APPEND command " ${word}")
  set(extra "")
  foreach(word IN LISTS _runner_extra_args)
    _runner_quoted(word "${word}")
    string(APPEND extra " ${word}")
  endforeach()
  set(properties "")
  foreach(word IN LISTS _runner_properties)
    _runner_quoted(word "${word}")
    string(APPEND properties " ${word}")
  endforeach()
  # How the runner's reports end when the only test run was ignored: the
  # console formats' summary, and the JSON format's run end.
  # (No semicolon in a pattern: it would split the list.)
  set(skipped [==[SKIP_REGULAR_EXPRESSION [=[test result: ok\. 0 passed. 0 failed. 1 ignored.;"passed": 0, "failed": 0, "ignored": 1,]=]]==])

  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    string(JSON event ERROR_VARIABLE not_an_entry GET "${line}" event)
    if(not_an_entry OR NOT event STREQUAL "discovered")
      continue()
    endif()
    string(JSON name GET "${line}" name)
    set(labels "${_runner_target}")
    string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${line}" tags)
    if(NOT no_tags AND tag_count GREATER 0)
      math(EXPR last "${tag_count} - 1")
      foreach(at RANGE ${last})
        string(JSON tag GET "${line}" tags ${at})
        list(APPEND labels "${tag}")
      endforeach()
    endif()
    _runner_quoted(test "${_runner_prefix}${name}${_runner_suffix}")
    _runner_quoted(quoted_name "${name}")
    string(APPEND content "add_test(${test}${command} --exact ${quoted_name}${extra})\n")
    string(APPEND content "set_tests_properties(${test} PROPERTIES LABELS [==[${labels}]==] ${skipped}${properties})\n")
  endforeach()
  file(WRITE "${_runner_tests_file}" "${content}")
endfunction()
