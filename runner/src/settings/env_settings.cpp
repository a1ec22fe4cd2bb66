#include "settings/env_settings.hpp"

#include <chrono>
#include <limits>
#include <string_view>

#include "settings/number.hpp"

namespace runner {

const char* env_name(env_id id) { return env_table[static_cast<std::size_t>(id)].name; }

std::vector<std::string> settings_an_isolated_child_drops() {
    std::vector<std::string> names;
    for (const env_def& row : env_table) {
        if (!row.isolated_child_reads) names.emplace_back(row.name);
    }
    return names;
}

}  // namespace runner

namespace runner::setting_parse {

bool switch_value(const std::optional<std::string>& value) { return value && *value != "0"; }

expected<std::optional<std::size_t>, setting_failure> positive_integer(const char* name,
                                                                       const std::optional<std::string>& value) {
    if (!value) return std::optional<std::size_t>();
    const auto number = parse_unsigned(*value, std::numeric_limits<std::size_t>::max());
    if (number && *number > 0) return std::optional<std::size_t>(static_cast<std::size_t>(*number));
    return unexpected(setting_failure{std::string(name) + " is `" + *value + "`, should be a positive integer."});
}

expected<std::optional<std::uint64_t>, setting_failure> number(const char* name,
                                                               const std::optional<std::string>& value) {
    if (!value) return std::optional<std::uint64_t>();
    const auto number = parse_unsigned(*value);
    if (number) return std::optional<std::uint64_t>(*number);
    return unexpected(setting_failure{std::string(name) + " is `" + *value + "`, should be a number."});
}

expected<std::optional<time_threshold>, setting_failure> threshold(const char* name,
                                                                   const std::optional<std::string>& value) {
    if (!value) return std::optional<time_threshold>();
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        return unexpected(setting_failure{"Duration variable " + std::string(name) +
                                          " expected to have 2 numbers separated by comma, but got " + *value});
    }
    constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    std::chrono::milliseconds parts[2];
    const std::string_view texts[2] = {std::string_view(*value).substr(0, comma),
                                       std::string_view(*value).substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
        const auto number = parse_unsigned(texts[i], max_ms);
        if (!number) {
            return unexpected(setting_failure{"Duration value in variable " + std::string(name) +
                                              " is expected to be a number, but got " + std::string(texts[i])});
        }
        parts[i] = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*number));
    }
    if (parts[0] > parts[1]) {
        return unexpected(setting_failure{"Test execution warn time should be less or equal to the critical time"});
    }
    return std::optional<time_threshold>(time_threshold{parts[0], parts[1]});
}

expected<std::optional<repeat_options>, setting_failure> rounds(const char* name,
                                                                const std::optional<std::string>& value) {
    if (!value) return std::optional<repeat_options>();
    constexpr std::string_view until = "until-fail:";
    std::string_view count = *value;
    repeat_options repeat;
    repeat.until_failure = count.starts_with(until);
    if (repeat.until_failure) count.remove_prefix(until.size());
    const auto number = parse_unsigned(count, std::numeric_limits<std::size_t>::max());
    if (!number || *number == 0) {
        return unexpected(setting_failure{std::string(name) + " is `" + *value +
                                          "`, should be a positive integer or until-fail: and one."});
    }
    repeat.rounds = static_cast<std::size_t>(*number);
    return std::optional<repeat_options>(repeat);
}

}  // namespace runner::setting_parse
