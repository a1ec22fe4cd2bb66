#include "runner/child_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <span>
#include <string>

#include "build_paths.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

// The child program started so that it starts a grandchild and both hold
// its standard output for ever, the grandchild once it has said "held".
struct holding_child {
    runner::output_pipes pipes;
    std::unique_ptr<runner::child_process> child = std::make_unique<runner::child_process>();

    holding_child() {
        runner::child_options options;
        options.program = std::filesystem::path(build_paths::test_child).make_preferred();
        options.arguments = {"spawn-holding"};
        const runner::os_handle output = pipes.open(0);
        options.standard[1] = runner::child_stream::of(output.get());
        child->start(options);
    }

    // Everything the child and its grandchild write, until no writer is
    // left (or, with `until`, until that text has come).
    std::string read(std::string_view until = {}) {
        std::string got;
        std::array<char, 256> piece{};
        while (pipes.reading(0) && (until.empty() || got.find(until) == std::string::npos)) {
            const auto result = pipes.read_some({std::span<char>(piece), std::span<char>()});
            if (result.what == runner::output_pipes::result::kind::data) got.append(piece.data(), result.bytes);
        }
        return got;
    }
};

TEST(child_process, ending_the_tree_ends_what_the_child_started) {
    holding_child holding;
    ASSERT_EQ(holding.read("held\n"), "held\n");
    holding.child->end_tree();
    // The end of the output: neither the child nor its grandchild holds it.
    EXPECT_EQ(holding.read(), "");
    ASSERT_TRUE(holding.child->wait_for_end());
    const runner::child_exit how = holding.child->reap();
#ifdef _WIN32
    EXPECT_EQ(how.code, 1u);
#else
    EXPECT_TRUE(how.signaled);
    EXPECT_EQ(how.code, static_cast<std::uint32_t>(SIGKILL));
#endif
}

TEST(child_process, a_child_still_running_goes_with_its_owner) {
    holding_child holding;
    ASSERT_EQ(holding.read("held\n"), "held\n");
    holding.child.reset();
    EXPECT_EQ(holding.read(), "");
}

}  // namespace
