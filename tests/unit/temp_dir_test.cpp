/*
 * Checks that a temporary directory appears under the expected parent, belongs to one owner at a
 * time and vanishes with that owner, and that a cleanup pass deletes only what dead runs left. The
 * base fixture creates one private parent before a test, and the tests place their directories
 * inside it. Once the test body has ended, the fixture requires that parent to be empty again, so
 * a leak fails even a test that does not look for it. Two parameterised suites reuse the fixture:
 * one varies the process-wide TEST_TMPDIR variable, the other builds leftover run directories and
 * runs the cleanup over them.
 */
#include "test_support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "row_name.hpp"
#include "test_support/cleanup.hpp"
#include "test_support/cleanup_platform.hpp"
#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::temp_dir;

// Every test works under a private parent, so that a leftover shows up as a
// non-empty parent instead of litter in the system temporary directory.
class temp_dir_test : public testing::Test {
protected:
    void SetUp() override {
        auto created = temp_dir::create();
        ASSERT_TRUE(created) << platform::debug_string(created.error());
        parent_.emplace(std::move(*created));
    }
    // Runs after the test body's locals are destroyed but before parent_ is, so directories owned
    // by locals are already gone while the parent can still be inspected.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(parent())) << "left behind under " << parent(); }

    const fs::path& parent() const { return parent_->path(); }

    // Passes the parent explicitly, which puts the new directory where TearDown looks for
    // leftovers.
    temp_dir make() {
        auto created = temp_dir::create_in(parent());
        EXPECT_TRUE(created) << platform::debug_string(created.error());
        return std::move(*created);
    }

private:
    // Optional because the directory is created in SetUp, where a failure can be reported as a
    // test failure.
    std::optional<temp_dir> parent_;
};

TEST_F(temp_dir_test, run_directory_holds_a_fresh_empty_directory_with_the_name_pattern) {
    const std::regex name_pattern(R"(\.tmp[A-Za-z0-9]{6})");
    const fs::path run = parent().parent_path();
    EXPECT_EQ(run.parent_path(), test_support::system_temp_directory());
    // The whole name must match: process 1234 may give .tmp-run-1234 or .tmp-run-1234-2, but not
    // .tmp-run-1234-.
    EXPECT_TRUE(std::regex_match(run.filename().string(),
                                 std::regex(R"(\.tmp-run-)" + std::to_string(platform::current_process_id()) + "(-[0-9]+)?")))
        << run;
    EXPECT_TRUE(std::regex_match(parent().filename().string(), name_pattern)) << parent();

    const temp_dir dir = make();
    EXPECT_EQ(dir.path().parent_path(), parent());
    EXPECT_TRUE(std::regex_match(dir.path().filename().string(), name_pattern)) << dir.path();
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(temp_dir_test, names_are_distinct) {
    // Keeps all the directories alive until the end, so the names are compared between directories
    // that exist together.
    std::vector<temp_dir> dirs;
    std::set<fs::path> names;
    for (int i = 0; i < 200; ++i) {
        dirs.push_back(make());
        names.insert(dirs.back().path().filename());
    }
    // The set drops duplicates, so a single repeated name would leave 199 names against 200
    // directories.
    EXPECT_EQ(names.size(), dirs.size());
}

TEST_F(temp_dir_test, release_removes_the_whole_tree) {
    fs::path path;
    {
        const temp_dir dir = make();
        // Copied out because dir is gone by the time the path is checked.
        path = dir.path();
        fs::create_directories(path / "a" / "b");
        // The temporary stream closes at the end of this statement, so no open file is in the way
        // when dir is destroyed.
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
        // Unwinding destroys dir before the handler is entered, so the checks below see the state
        // after the release.
        throw std::runtime_error("test failure");
    } catch (const std::runtime_error&) {
    }
    // Shows that the path was recorded; an empty path does not exist either, and would let the
    // next check pass without testing anything.
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(temp_dir_test, remove_now_leaves_the_owner_empty) {
    temp_dir dir = make();
    // A copy, since remove() empties the path held by dir.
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
    // The discarded owner was built from the already empty first, so its destruction must not
    // touch the directory that second now owns.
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
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test;
    // text after the path is left open.
    EXPECT_EQ(created.error().operation.rfind("create temporary directory '" + missing.string(), 0), 0u)
        << created.error().operation;
    // Compares with a portable error condition, so the platform's own error number may differ.
    EXPECT_EQ(created.error().code, std::errc::no_such_file_or_directory) << created.error().code.message();
}

// Sets or unsets TEST_TMPDIR for one test and restores it afterwards.
class scoped_test_tmpdir {
public:
    // The old value is read in the initialiser list, before the body overwrites the variable.
    explicit scoped_test_tmpdir(const std::optional<fs::path>& value) : saved_(platform::environment_path("TEST_TMPDIR")) {
        set(value);
    }
    // Being a destructor, this also restores the variable when a fatal assertion leaves the test
    // early.
    ~scoped_test_tmpdir() { set(saved_); }
    scoped_test_tmpdir(const scoped_test_tmpdir&) = delete;
    scoped_test_tmpdir& operator=(const scoped_test_tmpdir&) = delete;

private:
    // No value removes the variable, while an empty path sets it to an empty string; the tests
    // rely on that difference.
    static void set(const std::optional<fs::path>& value) {
#ifdef _WIN32
        ::SetEnvironmentVariableW(L"TEST_TMPDIR", value ? value->c_str() : nullptr);
#else
        if (value) {
            ::setenv("TEST_TMPDIR", value->c_str(), 1);
        } else {
            ::unsetenv("TEST_TMPDIR");
        }
#endif
    }
    std::optional<fs::path> saved_;
};

enum class test_tmpdir { unset, empty, private_directory };

struct parent_case {
    std::string name;
    test_tmpdir setting;
};

// Adds only the parameter interface, because temp_dir_test already derives from testing::Test.
class temp_dir_parent_test : public temp_dir_test, public testing::WithParamInterface<parent_case> {};

// TEST_TMPDIR, when set, takes the place of this run's directory in the
// system temporary directory.
TEST_P(temp_dir_parent_test, create_uses_test_tmpdir_when_set) {
    const test_tmpdir setting = GetParam().setting;
    std::optional<fs::path> value;
    if (setting == test_tmpdir::empty) value = fs::path();
    if (setting == test_tmpdir::private_directory) value = parent();
    // Must be a named local: an unnamed temporary would restore the variable before the calls
    // below read it.
    const scoped_test_tmpdir scoped(value);

    const auto expected_parent = test_support::temp_dir_parent();
    ASSERT_TRUE(expected_parent) << platform::debug_string(expected_parent.error());
    if (setting == test_tmpdir::private_directory) {
        // The given directory is used directly, with no run directory in between.
        EXPECT_EQ(*expected_parent, parent());
    } else {
        EXPECT_EQ(expected_parent->parent_path(), test_support::system_temp_directory());
        EXPECT_EQ(expected_parent->filename().string().rfind(".tmp-run-", 0), 0u) << *expected_parent;
    }
    fs::path path;
    {
        auto created = temp_dir::create();
        ASSERT_TRUE(created) << platform::debug_string(created.error());
        path = created->path();
        EXPECT_EQ(path.parent_path(), *expected_parent);
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(settings, temp_dir_parent_test,
                         testing::Values(parent_case{"unset", test_tmpdir::unset},
                                         parent_case{"empty", test_tmpdir::empty},
                                         parent_case{"private_directory", test_tmpdir::private_directory}),
                         row_name{});

// What a later run finds in the temporary directory, and whether it removes
// it. A dead run's lock file can be locked; a live run holds its lock.
enum class leftover { dead_run_lock_free, live_run_lock_held, no_lock_owner_alive, not_a_run_directory };

struct leftover_case {
    std::string name;
    leftover kind;
    std::string directory;  // "<pid>" stands for this process's id
    bool removed;
};

class remove_dead_runs_test : public temp_dir_test, public testing::WithParamInterface<leftover_case> {};

TEST_P(remove_dead_runs_test, removes_only_what_dead_runs_left) {
    const leftover_case& row = GetParam();
    std::string name = row.directory;
    if (const auto at = name.find("<pid>"); at != std::string::npos) {
        // The 5 is the length of "<pid>"; for process 1234, ".tmp-run-<pid>-3" becomes
        // ".tmp-run-1234-3".
        name.replace(at, 5, std::to_string(platform::current_process_id()));
    }
    const fs::path run = parent() / name;
    // Creates the run directory and a child in one call, so a removal has to cope with a nested
    // tree.
    fs::create_directories(run / ".tmpAbCdE1");
    ASSERT_TRUE(platform::write_file(run / ".tmpAbCdE1" / "file.txt", "content"));
    // Declared outside the branch below so that the lock is still held while the cleanup runs.
    std::optional<test_support::detail::run_lock> held;
    if (row.kind == leftover::dead_run_lock_free) {
        ASSERT_TRUE(platform::write_file(run / "lock", ""));
    }
    if (row.kind == leftover::live_run_lock_held) {
        auto lock = test_support::detail::lock_new_run(run);
        ASSERT_TRUE(lock) << platform::debug_string(lock.error());
        held.emplace(std::move(*lock));
    }

    test_support::remove_dead_runs(parent());
    EXPECT_EQ(fs::exists(run), !row.removed);

    // The lock is released before its directory is deleted, as an open file can block deletion on
    // Windows. Rows that keep the directory need the deletion to satisfy TearDown; for the others
    // it finds nothing and does no harm.
    held.reset();
    fs::remove_all(run);
}

// Rows sharing a directory name differ only in the lock: .tmp-run-4000000000 goes when its lock is
// free and stays when it is held, and .tmp-run-<pid>-3 goes with a free lock file but stays
// without one. The last two rows have a free lock too, so only their names protect them.
INSTANTIATE_TEST_SUITE_P(
    leftovers, remove_dead_runs_test,
    testing::Values(leftover_case{"dead_run", leftover::dead_run_lock_free, ".tmp-run-4000000000", true},
                    leftover_case{"dead_run_with_suffix", leftover::dead_run_lock_free, ".tmp-run-<pid>-3", true},
                    leftover_case{"live_run", leftover::live_run_lock_held, ".tmp-run-4000000000", false},
                    // Made by a live run that has not locked it yet.
                    leftover_case{"lockless_live_owner", leftover::no_lock_owner_alive, ".tmp-run-<pid>-3", false},
                    leftover_case{"other_name", leftover::dead_run_lock_free, ".tmp-runner-1", false},
                    leftover_case{"other_name_after_the_id", leftover::dead_run_lock_free, ".tmp-run-4000000000x",
                                  false}),
    row_name{});

}  // namespace
