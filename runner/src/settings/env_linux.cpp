#include <cstdlib>

#include "settings/options.hpp"
#include "runner/text.hpp"

namespace runner {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    // Lossy decoding leaves exactly the valid texts unchanged.
    if (decode_utf8_lossy(text) != text) return std::nullopt;
    return text;
}

}  // namespace runner
