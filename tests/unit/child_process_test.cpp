#include "runner/child_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "test_support/temp_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

// The child program started in `mode`, its standard output on a pipe.
struct started_child {
    runner::output_pipes pipes;
    std::unique_ptr<runner::child_process> child = std::make_unique<runner::child_process>();

    explicit started_child(std::string mode, std::filesystem::path directory = {}) {
        runner::child_options options;
        options.program = std::filesystem::path(build_paths::test_child).make_preferred();
        options.arguments = {std::move(mode)};
        options.directory = std::move(directory);
        const runner::os_handle output = pipes.open(0);
        options.standard[1] = runner::child_stream::of(output.get());
        child->start(options);
    }

    // What the child (and what it started) writes, until no writer is left
    // or, with `until`, until that text has come.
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

// A child whose grandchild holds its output for ever, once it has said "held".
constexpr const char* holding = "spawn-holding";

TEST(child_process, ending_the_tree_ends_what_the_child_started) {
    started_child started(holding);
    ASSERT_EQ(started.read("held\n"), "held\n");
    started.child->end_tree();
    // The end of the output: neither the child nor its grandchild holds it.
    EXPECT_EQ(started.read(), "");
    ASSERT_TRUE(started.child->wait_for_end());
    const runner::child_exit how = started.child->reap();
#ifdef _WIN32
    EXPECT_EQ(how.code, 1u);
#else
    EXPECT_TRUE(how.signaled);
    EXPECT_EQ(how.code, static_cast<std::uint32_t>(SIGKILL));
#endif
}

TEST(child_process, a_child_still_running_goes_with_its_owner) {
    started_child started(holding);
    ASSERT_EQ(started.read("held\n"), "held\n");
    started.child.reset();
    EXPECT_EQ(started.read(), "");
}

TEST(child_process, a_wait_with_patience_ends_with_it_or_with_the_child) {
    started_child started(holding);
    ASSERT_EQ(started.read("held\n"), "held\n");
    EXPECT_FALSE(started.child->wait_for_end(std::chrono::milliseconds(20)));  // it holds for ever
    started.child->end_tree();
    EXPECT_TRUE(started.child->wait_for_end(std::chrono::hours(1)));
}

TEST(child_process, starts_in_the_directory_given) {
    auto directory = test_support::temp_dir::create();
    ASSERT_TRUE(directory) << platform::debug_string(directory.error());
    started_child started("cwd", directory->path());
    const std::string reported = started.read();
    EXPECT_TRUE(std::filesystem::equivalent(reported, directory->path())) << reported;
}

}  // namespace
