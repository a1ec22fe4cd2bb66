#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using support::temp_dir;

// Every test works under a private parent, so that a leftover shows up as a
// non-empty parent instead of litter in the system temporary directory.
class temp_dir_test : public testing::Test {
protected:
    void SetUp() override {
        auto created = temp_dir::create();
        ASSERT_TRUE(created) << support::debug_string(created.error());
        parent_.emplace(std::move(*created));
    }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(parent())) << "left behind under " << parent(); }

    const fs::path& parent() const { return parent_->path(); }

    temp_dir make() {
        auto created = temp_dir::create_in(parent());
        EXPECT_TRUE(created) << support::debug_string(created.error());
        return std::move(*created);
    }

private:
    std::optional<temp_dir> parent_;
};

TEST_F(temp_dir_test, system_directory_holds_a_fresh_empty_directory_with_the_name_pattern) {
    const std::regex name_pattern(R"(\.tmp[A-Za-z0-9]{6})");
    EXPECT_EQ(parent().parent_path(), support::system_temp_directory());
    EXPECT_TRUE(std::regex_match(parent().filename().string(), name_pattern)) << parent();

    const temp_dir dir = make();
    EXPECT_EQ(dir.path().parent_path(), parent());
    EXPECT_TRUE(std::regex_match(dir.path().filename().string(), name_pattern)) << dir.path();
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(temp_dir_test, names_are_distinct) {
    std::vector<temp_dir> dirs;
    std::set<fs::path> names;
    for (int i = 0; i < 200; ++i) {
        dirs.push_back(make());
        names.insert(dirs.back().path().filename());
    }
    EXPECT_EQ(names.size(), dirs.size());
}

TEST_F(temp_dir_test, release_removes_the_whole_tree) {
    fs::path path;
    {
        const temp_dir dir = make();
        path = dir.path();
        fs::create_directories(path / "a" / "b");
        std::ofstream(path / "a" / "b" / "file.txt") << "content";
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(temp_dir_test, unwinding_exception_removes_the_directory) {
    fs::path path;
    try {
        const temp_dir dir = make();
        path = dir.path();
        std::ofstream(path / "file.txt") << "content";
        throw std::runtime_error("test failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(temp_dir_test, remove_now_leaves_the_owner_empty) {
    temp_dir dir = make();
    const fs::path path = dir.path();
    dir.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(dir.path().empty());
    dir.remove();  // a second release is harmless
}

TEST_F(temp_dir_test, move_transfers_ownership) {
    temp_dir first = make();
    const fs::path first_path = first.path();

    temp_dir second(std::move(first));
    EXPECT_EQ(second.path(), first_path);
    EXPECT_TRUE(first.path().empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    { temp_dir discarded(std::move(first)); }
    EXPECT_TRUE(fs::is_directory(first_path));

    temp_dir third = make();
    const fs::path third_path = third.path();
    third = std::move(second);  // third's own directory goes first
    EXPECT_FALSE(fs::exists(third_path));
    EXPECT_EQ(third.path(), first_path);
    EXPECT_TRUE(fs::is_directory(first_path));
}

TEST_F(temp_dir_test, missing_parent_gives_an_error_naming_the_path) {
    const fs::path missing = parent() / "missing";
    auto created = temp_dir::create_in(missing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().operation.rfind("create temporary directory '" + missing.string(), 0), 0u)
        << created.error().operation;
    EXPECT_EQ(created.error().code, std::errc::no_such_file_or_directory) << created.error().code.message();
}

}  // namespace
