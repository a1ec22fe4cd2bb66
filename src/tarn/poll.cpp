#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "tarn/commands.hpp"
#include "tarn/files.hpp"
#include "tarn/inbox.hpp"
#include "tarn/listeners.hpp"
#include "tarn/output.hpp"
#include "tarn/text.hpp"

namespace tarn {
namespace {

// Messages are read whatever their size: a file put in the inbox by hand
// must not block the ones behind it.
constexpr std::size_t no_size_limit = std::numeric_limits<std::size_t>::max();

// How often a waiting poll looks at its inbox: quick enough to feel
// immediate, cheap enough to idle for hours.
constexpr std::chrono::milliseconds inbox_check_period{25};

bool print_message(const std::string& name, const std::string& body) {
    return write_out("MESSAGE " + name + " " + std::to_string(body.size()) + "\n" + body + "\n");
}

void report_duplicate(const std::string& id, process_id pid) {
    write_err("DUPLICATE: listener '" + id + "' is already live (pid " + std::to_string(pid) +
              "); stop it first or poll under another id\n");
}

struct delivery {
    std::size_t printed = 0;
    std::string stuck;  // a message that could not be claimed, and why
};

// Prints every message waiting now, each claimed (moved to read/) before it
// is printed and put back if printing fails. A hand-off child prints them
// where they are: the messages stay for the listener it stands in for.
outcome<delivery> deliver_waiting(const listener_dir& dir, bool leave_in_inbox) {
    delivery result;
    for (const auto& name : waiting_messages(dir.inbox())) {
        if (leave_in_inbox) {
            auto body = read_file(dir.inbox() / path_from_utf8(name), no_size_limit);
            if (!body) continue;  // taken meanwhile
            if (!print_message(name, *body)) return fail("cannot write to standard output");
            ++result.printed;
            continue;
        }
        const auto claim = move_message(dir.inbox(), name, dir.read_folder(), name);
        if (claim.result == claim_result::gone) continue;
        if (claim.result == claim_result::busy) {
            result.stuck = "cannot take message '" + name + "' from " + quoted_path(dir.inbox()) + ": " +
                           claim.reason;
            continue;
        }
        auto body = read_file(dir.read_folder() / path_from_utf8(claim.name), no_size_limit);
        if (!body || !print_message(name, *body)) {
            const auto back = move_message(dir.read_folder(), claim.name, dir.inbox(), name);
            std::string message = body ? "cannot write to standard output" : body.error().message;
            if (back.result == claim_result::claimed) {
                message += "; message '" + name + "' left in the inbox";
            } else {
                message += "; message '" + claim.name + "' kept in " + quoted_path(dir.read_folder());
            }
            return fail(message);
        }
        ++result.printed;
    }
    return result;
}

// --setup: a new session starts with an empty inbox. Earlier messages are
// kept in discarded/, not deleted.
outcome<> set_aside_waiting(const listener_dir& dir) {
    const auto names = waiting_messages(dir.inbox());
    if (names.empty()) return {};
    if (auto made = make_directories(dir.discarded_folder()); !made) return made;
    for (const auto& name : names) {
        const auto moved = move_message(dir.inbox(), name, dir.discarded_folder(), name);
        if (moved.result == claim_result::busy) {
            return fail("cannot set aside message '" + name + "': " + moved.reason);
        }
    }
    return {};
}

}  // namespace

int run_poll(const invocation& request, const context& where) {
    if (!where.zun_home) {
        report_error("cannot find the listener store: set ZUN_HOME or HOME");
        return exit_failure;
    }
    const listener_dir dir(*where.zun_home, request.id);
    if (!where.handoff_child) {
        if (const auto other = other_live_listener(dir)) {
            report_duplicate(request.id, *other);
            return exit_failure;
        }
    }

    listener_record record;
    record.id = request.id;
    record.pid = current_process_id();
    record.mode = request.psyche ? "psyche" : "listen";
    record.started = utc_timestamp();
    if (auto registered = register_listener(dir, record); !registered) {
        report_error(registered.error().message);
        return exit_failure;
    }
    if (!where.handoff_child) {
        // Two pollers that passed the check together: the last registration wins.
        if (const auto other = other_live_listener(dir)) {
            report_duplicate(request.id, *other);
            return exit_failure;
        }
        if (request.setup) {
            if (auto cleared = set_aside_waiting(dir); !cleared) {
                report_error(cleared.error().message);
                return exit_failure;
            }
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + request.pulse_interval;
    std::string stuck;
    for (;;) {
        auto delivered = deliver_waiting(dir, where.handoff_child);
        if (!delivered) {
            report_error(delivered.error().message);
            return exit_failure;
        }
        if (delivered->printed > 0) return exit_ok;
        stuck = delivered->stuck;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(inbox_check_period, deadline - now));
    }
    if (!stuck.empty()) {
        report_error(stuck);
        return exit_failure;
    }
    return write_out("PULSE_TRIGGER\n") ? exit_ok : exit_failure;
}

}  // namespace tarn
