// The same 200 `tarn list` tests under GoogleTest, which runs them serially.

#include <gtest/gtest.h>

#include "cli_body.hpp"

namespace {

class tarn_list : public ::testing::TestWithParam<int> {};

TEST_P(tarn_list, in_sandbox) { ASSERT_EQ(bench::run_tarn_list_in_sandbox(), ""); }

INSTANTIATE_TEST_SUITE_P(bench, tarn_list, ::testing::Range(0, 200));

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
