/*
 * Implements the stream and file destinations of reports and turns their failed operations into
 * output_error. Stream text passes through put and may wait in the C buffer until flush, while
 * file text goes straight to the opened file. File errors also name the step, role and path.
 */
#include "report/output.hpp"

#include <cerrno>
#include <system_error>

#include "os/files.hpp"
#include "os/terminal.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// The debug form of a failed write's `error` (errno; EIO when it says nothing).
std::string error_text(int error) { return debug(std::error_code(error != 0 ? error : EIO, std::generic_category())); }

// Into the stream's buffer, or through it when `text` is larger.
void put(std::FILE* stream, std::string_view text) {
    // Cleared so that a stale value is not reported; if the failing call leaves it at zero,
    // error_text falls back to EIO.
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        throw output_error(error_text(errno));
    }
}

}  // namespace

void stdout_output::write(std::string_view text) { put(stream_, text); }

void stdout_output::write_colored(std::string_view text, color c) {
    if (!use_color_) return put(stream_, text);
    errno = 0;
    if (!os::set_stdout_color(stream_, static_cast<int>(c))) throw output_error(error_text(errno));
    put(stream_, text);
    if (!os::set_stdout_color(stream_, -1)) throw output_error(error_text(errno));
}

void stdout_output::flush() {
    errno = 0;
    if (std::fflush(stream_) != 0) throw output_error(error_text(errno));
}

// The file is opened from path_ because the parameter has been moved from. This relies on path_
// being declared before file_.
file_output::file_output(std::string role, std::string path)
    : role_(std::move(role)), path_(std::move(path)), file_(os::open_for_writing(path_)) {
    if (!file_) fail("create", errno);
}

void file_output::write(std::string_view text) {
    if (!file_.write(text)) fail("write", errno);
}

void file_output::fail(std::string_view step, int error) const {
    throw output_error(format("failed to {} {} '{}': {}", step, role_, path_, error_text(error)));
}

}  // namespace runner
