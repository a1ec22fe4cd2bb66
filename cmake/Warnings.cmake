# Warnings apply to the project's own targets only (not to GoogleTest).
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion-null)
  # GCC 12 at -O2 and above reports string concatenations as overlapping
  # copies (-Wrestrict); the reports are false.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
