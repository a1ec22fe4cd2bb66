#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "handoff/handoff.hpp"
#include "handoff/path_compare.hpp"
#include "test_support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

// Global allocation counting, armed per thread so that other threads and
// the test framework's own allocations stay out of the count. The functions
// allocate with malloc, which a sanitizer runtime still watches.
namespace {
thread_local bool counting_allocations = false;
thread_local std::size_t allocation_count = 0;

void* counted_allocation(std::size_t size) noexcept {
    if (counting_allocations) ++allocation_count;
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_allocation_or_throw(std::size_t size) {
    if (void* memory = counted_allocation(size)) return memory;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation_or_throw(size); }
void* operator new[](std::size_t size) { return counted_allocation_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

#ifdef _WIN32
constexpr bool windows_host = true;
#else
constexpr bool windows_host = false;
#endif

// Allocations made by `body` on this thread.
template <class Body>
std::size_t allocations_during(Body&& body) {
    allocation_count = 0;
    counting_allocations = true;
    body();
    counting_allocations = false;
    return allocation_count;
}

// A path of `depth` long names ending in `leaf`, in native text.
fs::path deep_path(const std::string& root, const std::string& leaf, int depth) {
    fs::path path(root);
    for (int i = 0; i < depth; ++i) path /= "component-" + std::to_string(i) + "-of-a-long-path";
    return path / leaf;
}

TEST(same_file_lexical, compares_without_allocating) {
    // Equal only after splitting, and different only at the very first
    // component, so that every pair is looked at from the last.
    const fs::path first = deep_path("/one", "tarn.exe", 40);
    const fs::path second = deep_path("/two", "tarn.exe", 40);
    const fs::path first_again = fs::path(first.native() + fs::path::string_type(1, '/'));
    const std::u16string wide_first = u"C:\\" + std::u16string(300, u'a') + u"\\x\\y";
    const std::u16string wide_second = u"D:/" + std::u16string(300, u'a') + u"/x/y";

    bool answers[3] = {};
    const std::size_t allocations = allocations_during([&] {
        answers[0] = handoff::detail::native_paths_equal(first, second);
        answers[1] = handoff::detail::native_paths_equal(first, first_again);
        answers[2] = handoff::detail::paths_equal<char16_t>(
            wide_first, wide_second, handoff::detail::path_style::windows);
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_FALSE(answers[2]);
}

TEST(same_file_lexical, a_path_is_itself_without_resolving) {
    // Resolution would allocate; none happening shows the first stage answered.
    const fs::path missing("/some/path/tarn.exe");
    const fs::path missing_spelled_apart("/some//path/./tarn.exe/");
    bool answers[2] = {};
    const std::size_t allocations = allocations_during([&] {
        answers[0] = handoff::is_same_file(missing, missing);
        answers[1] = handoff::is_same_file(missing, missing_spelled_apart);
    });
    EXPECT_TRUE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(allocations, 0u);
    const fs::path other_missing("/some/path/other.exe");
    EXPECT_GT(allocations_during([&] { answers[0] = handoff::is_same_file(missing, other_missing); }), 0u)
        << "the count must see what resolving allocates";
    EXPECT_FALSE(answers[0]);
    EXPECT_TRUE(handoff::is_same_file(fs::path(), fs::path()));
}

void write_file(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "x";
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

class same_file_resolved : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = test_support::temp_dir::create();
        ASSERT_TRUE(made) << platform::debug_string(made.error());
        scratch_.emplace(std::move(*made));
        ASSERT_NO_FATAL_FAILURE(write_file(dir() / "target.txt"));
        ASSERT_NO_FATAL_FAILURE(write_file(dir() / "other.txt"));
        fs::create_directory(dir() / "sub");
    }

    const fs::path& dir() const { return scratch_->path(); }
    fs::path target() const { return dir() / "target.txt"; }

    std::optional<test_support::temp_dir> scratch_;
};

TEST_F(same_file_resolved, answers_by_canonical_form) {
    struct resolution_case {
        const char* what;
        fs::path first;
        fs::path second;
        bool same;
    };
    const resolution_case cases[] = {
        {"through ..", target(), dir() / "sub" / ".." / "target.txt", true},
        {"a directory", dir(), dir() / "sub" / "..", true},
        {"two distinct files", target(), dir() / "other.txt", false},
        {"a file and its directory", target(), dir(), false},
        {"a missing file", target(), dir() / "missing.txt", false},
        {"a missing directory on the way", target(), dir() / "missing" / "target.txt", false},
        {"two missing files", dir() / "missing-a", dir() / "missing-b", false},
        // Both spellings name one place, where nothing is: no file to be the same.
        {"one missing file spelled twice", dir() / "missing.txt", dir() / "sub" / ".." / "missing.txt", false},
        // Windows folds ".." in the text before it looks at the disk; POSIX
        // walks through the missing directory and fails.
        {"back out of a missing directory", dir() / "missing" / "..", dir(), windows_host},
        {"an empty path", dir(), fs::path(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handoff::is_same_file(c.first, c.second), c.same) << c.what;
        EXPECT_EQ(handoff::is_same_file(c.second, c.first), c.same) << c.what << ", swapped";
    }
}

TEST(same_file_relative, relative_and_absolute_paths_meet) {
    // The current directory stays as it is; the scratch directory goes where
    // a relative path can reach it (on Windows, on the current drive).
    const fs::path cwd = fs::current_path();
    fs::path parent = fs::temp_directory_path();
    if (fs::relative(parent, cwd).empty()) parent = cwd;
    const auto scratch = test_support::temp_dir::create_in(parent);
    ASSERT_TRUE(scratch) << platform::debug_string(scratch.error());
    const fs::path target = scratch->path() / "target.txt";
    ASSERT_NO_FATAL_FAILURE(write_file(target));

    const fs::path relative = fs::relative(target, cwd);
    ASSERT_FALSE(relative.empty());
    ASSERT_TRUE(relative.is_relative()) << relative;
    EXPECT_TRUE(handoff::is_same_file(relative, target)) << relative << " vs " << target;
    EXPECT_TRUE(handoff::is_same_file(target, relative)) << target << " vs " << relative;
}

TEST_F(same_file_resolved, through_a_symbolic_link) {
    if constexpr (windows_host) GTEST_SKIP() << "links need privileges on Windows";
    fs::create_directory(dir() / "sub" / "deeper");
    std::error_code error;
    fs::create_symlink(target(), dir() / "link.txt", error);
    ASSERT_FALSE(error) << error.message();
    fs::create_directory_symlink(dir() / "sub" / "deeper", dir() / "deep-link", error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(handoff::is_same_file(dir() / "link.txt", target()));
    EXPECT_FALSE(handoff::is_same_file(dir() / "link.txt", dir() / "other.txt"));
    // Taken as text, the ".." steps would leave the scratch directory.
    EXPECT_TRUE(handoff::is_same_file(dir() / "deep-link" / ".." / ".." / "target.txt", target()))
        << "the link is resolved before the '..' after it";
}

TEST_F(same_file_resolved, a_path_with_nul_is_only_its_lexical_self) {
    // Cut at the NUL, the text would name the target.
    const fs::path with_nul(target().native() + fs::path::string_type(1, '\0') + fs::path("junk").native());
    const fs::path spelled_apart(with_nul.native() + fs::path::string_type(1, '/'));
    EXPECT_FALSE(handoff::is_same_file(with_nul, target()));
    EXPECT_FALSE(handoff::is_same_file(target(), with_nul));
    EXPECT_TRUE(handoff::is_same_file(with_nul, with_nul));
    EXPECT_TRUE(handoff::is_same_file(with_nul, spelled_apart));
}

TEST_F(same_file_resolved, windows_spellings_of_one_file) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows path forms";
#else
    const fs::path absolute = fs::absolute(target());
    const fs::path verbatim(L"\\\\?\\" + absolute.native());
    EXPECT_TRUE(handoff::is_same_file(verbatim, absolute)) << verbatim;
    // A verbatim path is taken as written: its ".." is a name that no
    // file has, however long the path is.
    std::wstring verbatim_detour = L"\\\\?\\" + absolute.parent_path().native();
    const fs::path short_detour(verbatim_detour + L"\\sub\\..\\target.txt");
    while (verbatim_detour.size() <= 300) verbatim_detour += L"\\sub\\..";
    const fs::path long_detour(verbatim_detour + L"\\target.txt");
    EXPECT_FALSE(handoff::is_same_file(short_detour, absolute)) << short_detour;
    EXPECT_FALSE(handoff::is_same_file(long_detour, absolute)) << long_detour;

    std::wstring upper = absolute.native();
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    EXPECT_TRUE(handoff::is_same_file(fs::path(upper), absolute)) << fs::path(upper);
    EXPECT_FALSE(handoff::is_same_file(fs::path(upper + L".missing"), absolute.native() + L".missing"))
        << "no file: only the texts are compared";

    // Longer than the plain form allows: made absolute and verbatim first,
    // which also folds the ".." steps that the verbatim form keeps. Only the
    // text is long: Wine cannot report a final path beyond MAX_PATH.
    std::wstring detour = dir().native();
    while (detour.size() <= 300) detour += L"\\a-name-that-is-not-there\\..";
    const fs::path long_path(detour + L"\\target.txt");
    EXPECT_TRUE(handoff::is_same_file(long_path, absolute)) << long_path;
#endif
}

#ifdef _WIN32
// Both paths are always resolved, the second even when the first cannot be.
// Opening a pipe's name is seen by its server: the second path here is one.
TEST_F(same_file_resolved, the_second_path_is_resolved_when_the_first_is_not) {
    const std::wstring pipe = L"\\\\.\\pipe\\same-file-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    EXPECT_FALSE(handoff::is_same_file(dir() / "missing.txt", fs::path(pipe)));
    // A client came (and went): the pipe is no longer listening.
    EXPECT_FALSE(::ConnectNamedPipe(server, nullptr));
    const DWORD state = ::GetLastError();
    EXPECT_TRUE(state == ERROR_PIPE_CONNECTED || state == ERROR_NO_DATA) << "ConnectNamedPipe: " << state;
    ::CloseHandle(server);
}
#endif

}  // namespace
