#include "settings/help.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "report/format_table.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

constexpr std::size_t help_column = 24;
constexpr std::size_t help_width = 54;

constexpr std::string_view explanation = R"(Every argument that is not an option is a filter. The filters are tested
against the name of every test, and a test runs when its name contains any
of them; with --exact the name must equal one of them instead. Matching is
case-sensitive. --skip FILTER leaves out the tests that FILTER matches, by
the same rule.

Tests run in parallel by default, each on a thread of its own, as many at
once as the machine has logical processors. --test-threads, or else the
${test_threads} environment variable, sets that number;
--test-threads=1 runs the tests one after another.

Tests start in the order of the test table, alphabetical by name. --shuffle
starts them in random order and prints the seed that it used; passing that
seed to --shuffle-seed repeats the order. Shuffling does not change
parallelism: add --test-threads=1 to run a shuffled order one test at a
time. With -Z unstable-options, ${shuffle} (any value but 0) and
${shuffle_seed} stand in for the two options.

Standard output and standard error of every test are captured and shown
only when the test fails, or with --show-output when it passes.
--no-capture, or ${nocapture} set to any value but 0, lets tests print
directly instead. With ${backtrace}=1 a failed assertion reports a
backtrace.

-Z unstable-options, which the unstable options need, is accepted only while
the ${unstable} environment variable is set.

Test Attributes:

    Each test is a runner::test_case entry of the C++ test table, with a
    name and a body. The body passes by returning and fails by throwing
    runner::assertion_failure, as the REQUIRE checks do. These fields of
    the entry say what kind of test it is:

    (none of the below)
        A test, run by default.
    .bench = true
        A benchmark: run only with --bench.
    .should_fail = runner::should_fail::yes()
        An expected failure: passes only when its body fails.
    .should_fail = runner::should_fail::with_text("text")
        Passes only when its body fails with a message that contains
        "text".
    .ignore = true, .ignore_message = "why"
        Ignored: reported with its message but not run, unless --ignored
        or --include-ignored is given.
)";
static_assert(env_keys_known(explanation));

// Splits one line of a help text into rows of at most help_width
// characters, words joined by single spaces; a longer word stands alone.
// A blank line gives one empty row.
void reflow(std::string_view line, std::vector<std::string>& rows) {
    std::string row;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end;
        if (!row.empty() && row.size() + 1 + word.size() > help_width) {
            rows.push_back(std::move(row));
            row.clear();
        }
        if (!row.empty()) row += ' ';
        row += word;
    }
    rows.push_back(std::move(row));
}

// A help text with its keys filled in: the format rows', or else the
// setting's name.
std::string expand_help_keys(std::string_view text) {
    return expand_keys(text, [](std::string_view key) {
        if (key == format_names_key) return format_argument();
        if (key == format_help_key) return format_help();
        return std::string(env_table[env_row(key)].name);
    });
}

// The option's forms: "    -x, --long ARG", as wide as it needs to be.
std::string forms(const option_def& def) {
    const std::string short_form =
        def.short_name == '\0' ? "    " : format("-{}{}", def.short_name, def.long_name.empty() ? " " : ", ");
    const std::string long_form = def.long_name.empty() ? "" : format("--{} ", def.long_name);
    return "    " + short_form + long_form + expand_help_keys(def.argument);
}

}  // namespace

std::string option_help(const option_def& def) { return expand_help_keys(def.help); }

std::string option_entry(const option_def& def) {
    // Every stored line is re-flowed on its own; a blank one stays an empty
    // line, without the indent, so that paragraphs stand apart.
    std::vector<std::string> rows;
    const std::string help = option_help(def);
    std::string_view rest = help;
    while (true) {
        const std::size_t line_end = rest.find('\n');
        reflow(rest.substr(0, line_end), rows);
        if (line_end == std::string_view::npos) break;
        rest.remove_prefix(line_end + 1);
    }

    // The help starts in its column, on a line of its own when the forms reach it.
    std::string entry = forms(def);
    entry += entry.size() < help_column ? std::string(help_column - entry.size(), ' ')
                                        : "\n" + std::string(help_column, ' ');
    entry += rows.front();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        entry += '\n';
        if (!rows[i].empty()) entry.append(help_column, ' ') += rows[i];
    }
    entry += '\n';
    return entry;
}

std::string help_text(std::string_view program) {
    std::string text = format("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n", program);
    for (const option_def& def : option_table) {
        if (def.listed) text += option_entry(def);
    }
    return text + "\n\n" + expand_env_names(explanation);
}

}  // namespace runner
