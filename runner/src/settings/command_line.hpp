#pragma once
// The command line split into options and filters, by the rows of
// option_table.hpp; no option's value is checked here.

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "settings/option_table.hpp"
#include "settings/options.hpp"

namespace runner {

struct split_line {
    // One entry per occurrence: the argument, or "" for a flag.
    std::array<std::vector<std::string>, option_table.size()> given;
    std::vector<std::string> filters;

    bool has(option_id id) const { return !given[static_cast<std::size_t>(id)].empty(); }
    const std::string* value(option_id id) const {
        const auto& values = given[static_cast<std::size_t>(id)];
        return values.empty() ? nullptr : &values.front();
    }
};

// `arguments` starts with the program path.
std::variant<split_line, parse_failure> split_arguments(const std::vector<std::string>& arguments);

// 'text': how messages quote what was typed.
std::string quoted(std::string_view text);

}  // namespace runner
