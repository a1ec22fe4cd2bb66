#pragma once
// The report formats, one row each. Everything that depends on the format
// comes from its row: the --format values, their check and the help of
// --format (option_table.hpp) and the reporter (make_reporter). A new format is a row
// here, the file of its make_<name>_reporter and that file in the build.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace runner {

class reporter;
class output;
struct report_context;

std::unique_ptr<reporter> make_pretty_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_terse_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_json_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_junit_reporter(const report_context& context, output& out);

struct report_format {
    std::string_view name;  // the value of --format
    std::string_view help;  // its line in the help of --format
    bool unstable;          // accepted only with -Z unstable-options
    // A document that programs read: the runner's own notices (the
    // deprecated --logfile) go to standard error rather than into it.
    bool machine_readable;
    std::unique_ptr<reporter> (*make)(const report_context& context, output& out);
};

// In help order; the first is the default.
inline constexpr auto report_formats = std::to_array<report_format>({
    {"pretty", "Print verbose output", false, false, make_pretty_reporter},
    {"terse", "Display one character per test", false, false, make_terse_reporter},
    {"json", "Output a json document", true, true, make_json_reporter},
    {"junit", "Output a JUnit document", true, true, make_junit_reporter},
});

// The row of format `name`, or nullptr.
constexpr const report_format* find_format(std::string_view name) {
    const auto found = std::ranges::find(report_formats, name, &report_format::name);
    return found == report_formats.end() ? nullptr : &*found;
}

namespace format_text {

// A text put together from the rows as the program compiles: `build` hands
// its pieces, in order, to the function it is given.
template <class Build>
consteval std::size_t size_of(Build build) {
    std::size_t size = 0;
    build([&](std::string_view piece) { size += piece.size(); });
    return size;
}
template <std::size_t size, class Build>
consteval std::array<char, size> built(Build build) {
    std::array<char, size> text{};
    std::size_t at = 0;
    build([&](std::string_view piece) {
        for (const char c : piece) text[at++] = c;
    });
    return text;
}

// "pretty|terse|...": the argument of --format in the help.
inline constexpr auto argument_pieces = [](auto&& put) {
    for (std::size_t i = 0; i < report_formats.size(); ++i) {
        if (i > 0) put("|");
        put(report_formats[i].name);
    }
};
inline constexpr auto argument = built<size_of(argument_pieces)>(argument_pieces);

// The help of --format: one line per format, "name = help;", the names
// padded to one width and the last line without the semicolon.
inline constexpr auto help_pieces = [](auto&& put) {
    std::size_t width = 0;
    for (const report_format& row : report_formats) width = std::max(width, row.name.size());
    put("Configure formatting of output:");
    for (std::size_t i = 0; i < report_formats.size(); ++i) {
        put("\n");
        put(report_formats[i].name);
        for (std::size_t pad = report_formats[i].name.size(); pad < width; ++pad) put(" ");
        put(" = ");
        put(report_formats[i].help);
        if (i + 1 < report_formats.size()) put(";");
    }
};
inline constexpr auto help = built<size_of(help_pieces)>(help_pieces);

}  // namespace format_text

inline constexpr std::string_view format_argument{format_text::argument.data(), format_text::argument.size()};
inline constexpr std::string_view format_help{format_text::help.data(), format_text::help.size()};

}  // namespace runner
