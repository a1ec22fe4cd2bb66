#include <cstdio>

#include "tarn/commands.hpp"
#include "tarn/files.hpp"
#include "tarn/inbox.hpp"
#include "tarn/listeners.hpp"
#include "tarn/output.hpp"

namespace tarn {
namespace {

outcome<std::string> read_standard_input() {
    std::string text;
    char buffer[8192];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        text.append(buffer, count);
        if (text.size() > max_message_size) return failure_outcome("the message is larger than 16 MiB");
    }
    if (std::ferror(stdin)) return failure_outcome("cannot read the message from standard input");
    return text;
}

}  // namespace

void (*after_message_delivered)(const std::filesystem::path& message) = nullptr;

int run_send(const invocation& request, const context& where) {
    if (!where.zun_home) return failed(no_store_message);
    const listener_dir dir(*where.zun_home, request.id);
    const auto registered = is_registered(dir);
    if (!registered) return failed(registered.error().message);
    if (!*registered) {
        return failed("no listener '" + request.id + "' is registered in " + quoted_path(tarnery_of(*where.zun_home)) +
                      " (a listener registers with: tarn poll " + request.id + " listen)");
    }
    std::string body = request.text;
    if (request.text_from_stdin) {
        auto input = read_standard_input();
        if (!input) return failed(input.error().message);
        body = std::move(*input);
    } else if (body.size() > max_message_size) {
        return failed("the message is larger than 16 MiB");
    }

    if (auto made = make_directories(dir.inbox()); !made) return failed(made.error().message);
    auto name = deliver(dir.inbox(), body);
    if (!name) return failed(name.error().message);
    const std::filesystem::path message = dir.inbox() / platform::path_from_text(*name);
    if (after_message_delivered) after_message_delivered(message);
    // A listener may take the message and end before it is looked at: then
    // the message has reached it and waits for nothing.
    const auto record = read_record(dir);
    if ((!record || !is_live(*record)) && platform::exists(message)) {
        report_error("note: listener '" + request.id + "' is not running; the message waits for its next poll");
    }
    // The message is in the inbox now: the send succeeded, whether or not
    // it can be confirmed. Failing here would have a caller send it again.
    if (!write_out("sent " + *name + " to " + request.id + "\n")) {
        report_error("sent " + *name + " to " + request.id +
                     ", but the confirmation could not be written to standard output");
    }
    return exit_ok;
}

}  // namespace tarn
