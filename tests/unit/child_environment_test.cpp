// A child's environment: the inherited entries with the command's settings
// applied, where Windows keeps per-drive directories in entries such as
// "=C:=C:\dir", whose name is "=C:".

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/environment.hpp"

namespace {

using entries = std::vector<std::string>;
using settings = std::vector<std::pair<std::string, std::string>>;

// Compares byte for byte, so "path" would not match "PATH" here: which names count as equal is
// decided by the function the caller passes in.
bool same_name(std::string_view a, std::string_view b) { return a == b; }

// The separator of a drive entry is its second '=': "=C:=C:\work" splits into "=C:" and "C:\work",
// while a split at the first '=' would leave an empty name.
const entries inherited{"=C:=C:\\work", "=D:=D:\\", "PATH=C:\\bin", "A=1"};

TEST(child_environment, keeps_drive_directories_and_replaces_by_name) {
    const struct {
        const char* what;
        settings applied;
        // Order counts: a replaced entry loses its place and the new one goes last, as "=C:" does
        // in the third row.
        entries expected;
    } cases[] = {
        {"no setting", {}, inherited},
        {"another name", {{"B", "2"}}, {"=C:=C:\\work", "=D:=D:\\", "PATH=C:\\bin", "A=1", "B=2"}},
        {"a drive's own name", {{"=C:", "C:\\other"}}, {"=D:=D:\\", "PATH=C:\\bin", "A=1", "=C:=C:\\other"}},
        {"a value holding '='", {{"A", "x=y"}}, {"=C:=C:\\work", "=D:=D:\\", "PATH=C:\\bin", "A=x=y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::merge_environment(inherited, c.applied, same_name), c.expected) << c.what;
    }
    EXPECT_EQ(runner::without_entries(inherited, {"=C:", "A"}, same_name), (entries{"=D:=D:\\", "PATH=C:\\bin"}));
    // Neither is the name of an entry, so nothing goes.
    EXPECT_EQ(runner::without_entries(inherited, {"", "C:"}, same_name), inherited);
}

}  // namespace
