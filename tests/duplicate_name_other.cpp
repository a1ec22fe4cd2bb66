// The second test named "same" of duplicate_name_fixture.

#include <cstdio>

#include "runner/registration.hpp"

RUNNER_TEST(same) { std::puts("must never run"); }
