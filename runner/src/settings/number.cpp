/*
 * Turns decimal text into an unsigned integer, testing each digit against the limit before adding
 * it.
 */
#include "settings/number.hpp"

namespace runner {

expected<std::uint64_t, std::string_view> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return unexpected(std::string_view("cannot parse integer from empty string"));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" is not empty text, so it counts as a bad digit.
    if (digits.empty()) return unexpected(std::string_view("invalid digit found in string"));
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return unexpected(std::string_view("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // With max 255 and value 25, digit 5 gives 250 / 10 = 25 and passes, while digit 6 gives
        // 249 / 10 = 24 and is refused before the multiplication.
        if (value > (max - digit) / 10) {
            return unexpected(std::string_view("number too large to fit in target type"));
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace runner
