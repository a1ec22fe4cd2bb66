// A small test executable for running under a distributed test engine: six
// tests that pass unless the environment asks otherwise. One checks, while
// it runs, that the run's premature-exit file is there; two fail or end the
// process abruptly (as a kill would) when asked to.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runner/check.hpp"
#include "runner/run_suite.hpp"

namespace {

bool asked(const char* name) { return std::getenv(name) != nullptr; }

void alpha() {}
void bravo() {}
void charlie() {}

void ends_abruptly_when_asked() {
    if (asked("ENGINE_FIXTURE_END_ABRUPTLY")) std::_Exit(3);
}

void fails_when_asked() { REQUIRE(!asked("ENGINE_FIXTURE_FAIL"), "asked to fail"); }

void sees_the_premature_exit_file() {
    const char* path = std::getenv("TEST_PREMATURE_EXIT_FILE");
    if (path == nullptr) return;
    REQUIRE(std::filesystem::exists(path), "{} is missing while the run goes on", path);
}

constexpr runner::test_case test(std::string_view name, void (*body)()) {
    runner::test_case record;
    record.name = name;
    record.source_path = "tests/engine_fixture.cpp";
    record.body = body;
    return record;
}

// Sorted by name.
constexpr std::array tests{
    test("alpha", alpha),
    test("bravo", bravo),
    test("charlie", charlie),
    test("ends_abruptly_when_asked", ends_abruptly_when_asked),
    test("fails_when_asked", fails_when_asked),
    test("sees_the_premature_exit_file", sees_the_premature_exit_file),
};

}  // namespace

int main(int argc, char** argv) { runner::run_suite(runner::process_arguments(argc, argv), tests); }
