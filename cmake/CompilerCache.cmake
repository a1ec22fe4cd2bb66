# A compiler cache, when the machine has one (tools/install-deps installs
# ccache). Paths inside the source tree are made relative before hashing, and
# the working directory is left out of the hash, so that two clones in
# different folders share every result; HANDOFF_COMPILER_CACHE=OFF turns it off.
option(HANDOFF_COMPILER_CACHE "Compile through ccache when it is installed" ON)
if(HANDOFF_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(HANDOFF_CCACHE ccache NO_CMAKE_FIND_ROOT_PATH)
  if(HANDOFF_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${HANDOFF_CCACHE})
  endif()
endif()

# Failure reports name source files relative to the project. The compiler
# sees a source by its absolute path, or, through the cache, by its path
# relative to the build folder, where every compile runs.
file(RELATIVE_PATH _source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
# Some CMake versions end the relative path of a parent folder with a slash.
string(REGEX REPLACE "/$" "" _source_from_build "${_source_from_build}")
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(_source_from_build)
  add_compile_options(-fmacro-prefix-map=${_source_from_build}/=)
endif()
