/*
 * Holds the report formats in one constant table and derives from it the lookup by name and the
 * help and message texts. A caller finds a row by its name and can build the reporter through the
 * row's function pointer. The texts walk the same rows in order, so a new row shows up in each of
 * them without further edits.
 */
#include "report/format_table.hpp"

#include <algorithm>
#include <array>

namespace runner {

// Each defined in the format's own file.
std::unique_ptr<reporter> make_pretty_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_terse_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_json_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_junit_reporter(const report_context& context, output& out);

namespace {

constexpr auto rows = std::to_array<report_format>({
    {"pretty", "Print verbose output", false, false, make_pretty_reporter},
    {"terse", "Display one character per test", false, false, make_terse_reporter},
    {"json", "Output a json document", true, true, make_json_reporter},
    {"junit", "Output a JUnit document", true, true, make_junit_reporter},
});

}  // namespace

std::span<const report_format> report_formats() { return rows; }

const report_format* find_format(std::string_view name) {
    // The match is exact, case included. The pointer stays valid for the whole run because the
    // table has static storage.
    const auto found = std::ranges::find(rows, name, &report_format::name);
    return found == rows.end() ? nullptr : &*found;
}

std::string format_choices() {
    std::string choices;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // With four rows, i = 1 and 2 add a comma and i = 3, the last, adds " or ".
        if (i > 0) choices += i + 1 < rows.size() ? ", " : " or ";
        choices += rows[i].name;
    }
    return choices;
}

std::string format_argument() {
    std::string argument;
    for (const report_format& row : rows) {
        if (!argument.empty()) argument += '|';
        argument += row.name;
    }
    return argument;
}

std::string format_help() {
    std::size_t width = 0;
    for (const report_format& row : rows) width = std::max(width, row.name.size());
    std::string help = "Configure formatting of output:";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        help += "\n";
        help += rows[i].name;
        // The longest name, "pretty", makes the width 6, so "json" is followed by two spaces of
        // padding.
        help.append(width - rows[i].name.size(), ' ');
        help += " = ";
        help += rows[i].help;
        if (i + 1 < rows.size()) help += ";";
    }
    return help;
}

}  // namespace runner
