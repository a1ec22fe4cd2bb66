/*
 * Writes text with an immediate flush, and closes the stream an owner gives up.
 */
#include "c_stream.hpp"

#include <cerrno>

namespace runner {

bool write_flushed(std::FILE* stream, std::string_view text) noexcept {
    errno = 0;
    // Empty text skips fwrite but still flushes.
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return written && std::fflush(stream) == 0;
}

void c_stream::reset(std::FILE* stream) noexcept {
    // fclose must not be given null.
    if (std::FILE* old = std::exchange(stream_, stream)) std::fclose(old);
}

}  // namespace runner
