#pragma once
// Reads one environment setting by its row: the row's kind says how the
// value reads and what a malformed one fails with; an unset setting stands
// for the row's fallback, if it has one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/expected.hpp"
#include "settings/env_table.hpp"
#include "settings/options.hpp"
#include "time_thresholds.hpp"

namespace runner {

// The parse of each kind that can fail, from the value as set (or the
// fallback); absent stays absent. A switch is on for any text but "0".
namespace setting_parse {
bool switch_value(const std::optional<std::string>& value);
expected<std::optional<std::size_t>, setting_failure> positive_integer(const char* name,
                                                                       const std::optional<std::string>& value);
expected<std::optional<std::uint64_t>, setting_failure> number(const char* name,
                                                               const std::optional<std::string>& value);
expected<std::optional<time_threshold>, setting_failure> threshold(const char* name,
                                                                   const std::optional<std::string>& value);
expected<std::optional<repeat_options>, setting_failure> rounds(const char* name,
                                                                const std::optional<std::string>& value);
}  // namespace setting_parse

// The setting's value: for a number, a threshold or rounds an `expected`, which
// holds the setting_failure of a malformed value; the other kinds cannot fail.
template <env_id id>
auto read_setting(env_lookup env) {
    constexpr const env_def& row = env_table[static_cast<std::size_t>(id)];
    std::optional<std::string> value = env(row.name);
    if (!value && !row.fallback.empty()) value = std::string(row.fallback);
    if constexpr (row.kind == setting_kind::switch_) {
        return setting_parse::switch_value(value);
    } else if constexpr (row.kind == setting_kind::presence) {
        return value.has_value();
    } else if constexpr (row.kind == setting_kind::positive_integer) {
        return setting_parse::positive_integer(row.name, value);
    } else if constexpr (row.kind == setting_kind::number) {
        return setting_parse::number(row.name, value);
    } else if constexpr (row.kind == setting_kind::threshold) {
        return setting_parse::threshold(row.name, value);
    } else if constexpr (row.kind == setting_kind::rounds) {
        return setting_parse::rounds(row.name, value);
    } else if constexpr (row.kind == setting_kind::nonempty_text) {
        if (value && value->empty()) value.reset();
        return value;
    } else {
        static_assert(row.kind == setting_kind::text);
        return value;
    }
}

}  // namespace runner
