/*
 * Sends text to the standard streams, flushing errors at once and output only through write_out.
 */
#include "tarn/output.hpp"

#include <cstdio>
#include <string>

namespace tarn {

bool write_out(std::string_view text) {
    // The stream's error flag stays set, so an earlier failed part also makes this false.
    return write_out_part(text) && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

bool write_out_part(std::string_view text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void report_error(std::string_view message) {
    write_err("tarn: " + std::string(message) + "\n");
}

}  // namespace tarn
