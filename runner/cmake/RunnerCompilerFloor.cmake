# The runner's headers need C++20 with std::source_location taken where a
# check or a RUNNER_TEST is written: GCC 11, Clang 16 or MSVC 19.29 and
# later (the runner builds for Linux and Windows). Clang 14 lacks the
# builtin that the standard library's <source_location> uses; Clang 15
# compiles it but evaluates std::source_location::current() in a default
# argument where the function is declared, so every test and every failed
# check would record a line of the runner's headers. An older compiler
# stops the configure step here, with one clear message, rather than at many
# compile errors or with wrong positions.
function(_runner_check_compiler_floor)
  if(NOT CMAKE_CXX_COMPILER_ID)
    return()  # C++ is not enabled in this project (yet): nothing to check
  endif()
  set(_floor_GNU 11)
  set(_floor_Clang 16)
  set(_floor_MSVC 19.29)
  set(_floor "${_floor_${CMAKE_CXX_COMPILER_ID}}")
  if(_floor AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS _floor)
    message(FATAL_ERROR
      "the runner needs a C++20 compiler with std::source_location: ${CMAKE_CXX_COMPILER_ID} ${_floor} or later "
      "(GCC 11, Clang 16, MSVC 19.29); this is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  endif()
endfunction()
_runner_check_compiler_floor()
