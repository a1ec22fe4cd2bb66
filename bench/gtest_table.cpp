// The same 10,000 trivial tests under GoogleTest, one parameter each.

#include <gtest/gtest.h>

namespace {

class trivial : public ::testing::TestWithParam<int> {};

TEST_P(trivial, passes) {}

INSTANTIATE_TEST_SUITE_P(bench, trivial, ::testing::Range(0, 10'000));

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
