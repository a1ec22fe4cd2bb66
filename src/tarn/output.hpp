#pragma once
// Writing to the standard streams, with the result checked where a message
// depends on it.

#include <string_view>

namespace tarn {

// Writes and flushes standard output; false when the text did not get out.
bool write_out(std::string_view text);

// Writes to standard output without flushing; false when it failed.
bool write_out_part(std::string_view text);

void write_err(std::string_view text);

// "tarn: <message>" on standard error.
void report_error(std::string_view message);

}  // namespace tarn
