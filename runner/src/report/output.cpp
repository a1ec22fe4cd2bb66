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

void write_all(std::FILE* stream, std::string_view text) {
    if (!write_flushed(stream, text)) throw output_error(error_text(errno));
}

}  // namespace

void stdout_output::write(std::string_view text) { write_all(stream_, text); }

void stdout_output::write_colored(std::string_view text, color c) {
    if (!use_color_) return write_all(stream_, text);
    errno = 0;
    if (!os::set_stdout_color(stream_, static_cast<int>(c))) throw output_error(error_text(errno));
    write_all(stream_, text);
    if (!os::set_stdout_color(stream_, -1)) throw output_error(error_text(errno));
    write_all(stream_, {});
}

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
