#pragma once
// The number parser of the command line and the settings.

#include <cstdint>
#include <limits>
#include <string_view>

#include "runner/expected.hpp"

namespace runner {

// An unsigned decimal number: an optional leading '+', then decimal digits,
// nothing else. The value, or the message that says why the text is not a
// number <= max.
expected<std::uint64_t, std::string_view> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace runner
