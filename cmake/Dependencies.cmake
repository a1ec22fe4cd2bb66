# nlohmann/json is header-only. The host's copy serves the cross build too, but
# /usr/include itself must never reach the mingw compiler, so the headers are
# copied into the build tree and used from there.
find_path(NLOHMANN_JSON_HEADER_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_copy ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${NLOHMANN_JSON_HEADER_DIR}/nlohmann DESTINATION ${_json_copy})
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_json_copy})

# GoogleTest from its sources, so that every preset (sanitizers and the
# Windows cross build included) compiles it with the same flags as our code.
if(HANDOFF_BUILD_TESTS)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()
