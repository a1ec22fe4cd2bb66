#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "tarn/commands.hpp"
#include "tarn/files.hpp"
#include "tarn/inbox.hpp"
#include "tarn/listeners.hpp"
#include "tarn/output.hpp"
#include "tarn/store_file.hpp"
#include "platform/files.hpp"

namespace tarn {
namespace {

// How often a waiting poll looks at its inbox: quick enough to feel
// immediate, cheap enough to idle for hours.
constexpr std::chrono::milliseconds inbox_check_period{25};

// Messages are streamed in pieces of this size, whatever their length.
constexpr std::size_t print_chunk = 64 * 1024;

void report_duplicate(const std::string& id, std::optional<process_id> pid) {
    write_err("DUPLICATE: listener '" + id + "' is already live (" +
              (pid ? "pid " + std::to_string(*pid) : std::string("its pid is unknown")) +
              "); stop it first or poll under another id\n");
}

std::string shown_name(const std::filesystem::path& path) {
    return "'" + printable(platform::path_text(path.filename())) + "'";
}

struct delivery {
    std::size_t printed = 0;
    std::string stuck;  // the last message that could not be taken now, and why
};

// Problems with single inbox entries, each said once per run however often
// a waiting poll looks again.
struct notices {
    std::set<std::string> said;

    void report(const std::string& message) {
        if (said.insert(message).second) report_error(message);
    }
};

enum class print_result { printed, output_failed, read_failed };

// "MESSAGE <name> <bytes>\n", the bytes, "\n"; the bytes are streamed.
print_result print_message(const std::string& name, locked_file& file, std::string& reason) {
    if (!write_out_part("MESSAGE " + name + " " + std::to_string(file.size()) + "\n")) return print_result::output_failed;
    std::string buffer(print_chunk, '\0');
    std::uint64_t left = file.size();
    while (left > 0) {
        const auto got = file.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, print_chunk)),
                                   reason);
        if (!got) return print_result::read_failed;
        if (*got == 0) {
            reason = "it became shorter while it was printed";
            return print_result::read_failed;
        }
        if (!write_out_part(std::string_view(buffer.data(), *got))) return print_result::output_failed;
        left -= *got;
    }
    return write_out("\n") ? print_result::printed : print_result::output_failed;
}

// Moves an inbox entry that cannot be delivered to rejected/ and says so,
// once: the next poll does not see it again.
void reject(const listener_dir& dir, const std::filesystem::path& entry, const std::string& why, notices& said) {
    const auto moved = set_aside(entry, dir.rejected_folder());
    if (moved) {
        said.report("set aside " + shown_name(entry) + " in " + quoted_path(dir.rejected_folder()) + ": " + why);
    } else {
        said.report("cannot deliver " + shown_name(entry) + " (" + why + ") nor set it aside: " +
                    moved.error().message);
    }
}

// Prints the messages named in `names` (in the inbox) that can be taken
// now. Each is claimed by locking its file and printed; one that cannot be
// printed stays in the inbox, and so does one whose poller dies on the way.
// `unopenable(path, name, failure)` deals with a message that is not a
// plain file or cannot be read; `printed(path, name, file)` follows each
// print, with the file still locked.
template <class Unopenable, class Printed>
outcome<delivery> print_messages(const listener_dir& dir, const std::vector<std::string>& names, Unopenable unopenable,
                                 Printed printed) {
    delivery result;
    for (const auto& name : names) {
        const auto path = dir.inbox() / platform::path_from_text(name);
        auto file = locked_file::open_message(path);
        if (!file) {
            const auto& failure = file.error();
            switch (failure.problem) {
                case open_problem::missing:
                case open_problem::busy: break;  // taken, or being taken, by another poller
                case open_problem::not_plain:
                case open_problem::denied: unopenable(path, name, failure); break;
                case open_problem::no_space:
                case open_problem::too_large:
                case open_problem::other:
                    result.stuck = "cannot take message '" + name + "' from " + quoted_path(dir.inbox()) + ": " +
                                   failure.reason;
                    break;
            }
            continue;
        }
        if (after_message_claimed) after_message_claimed(path);
        // Delivered and removed by another poller between the look and the
        // lock, or replaced by another file since the look.
        if (!file->still_named_by(path)) continue;
        std::string reason;
        switch (print_message(name, *file, reason)) {
            case print_result::printed: break;
            case print_result::output_failed:
                return failure_outcome("cannot write to standard output; message '" + name + "' left in the inbox");
            case print_result::read_failed:
                return failure_outcome("cannot read message '" + name + "': " + reason + "; it is left in the inbox");
        }
        ++result.printed;
        printed(path, name, *file);
    }
    return result;
}

// Delivers every message waiting now: each is removed once printed, and
// what cannot be delivered (odd entries, messages that are no plain file or
// cannot be read) is set aside in rejected/. Temporaries their writer
// abandoned are deleted.
outcome<delivery> deliver_waiting(const listener_dir& dir, notices& said) {
    auto scan = scan_inbox(dir.inbox());
    if (!scan) return platform::unexpected(scan.error());
    for (const auto& entry : scan->odd) reject(dir, entry, "not a plain file with a message name", said);
    for (const auto& temporary : scan->temporaries) {
        if (!is_abandoned_temporary(temporary)) continue;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    const auto unopenable = [&](const std::filesystem::path& path, const std::string&, const open_failure& failure) {
        reject(dir, path, failure.problem == open_problem::not_plain ? "not a plain file" : "cannot read it: " + failure.reason,
               said);
    };
    const auto remove = [&](const std::filesystem::path& path, const std::string& name, locked_file& file) {
        if (const auto error = file.remove(path)) {
            said.report("cannot remove delivered message '" + name + "': " + error.message() +
                        "; it will be delivered again");
        }
    };
    return print_messages(dir, scan->messages, unopenable, remove);
}

// A hand-off child's delivery: prints every message waiting now and leaves
// the inbox exactly as it is.
outcome<delivery> print_waiting(const listener_dir& dir, notices& said) {
    auto scan = scan_inbox(dir.inbox());
    if (!scan) return platform::unexpected(scan.error());
    const auto unopenable = [&](const std::filesystem::path&, const std::string& name, const open_failure& failure) {
        if (failure.problem == open_problem::denied) said.report("cannot read message '" + name + "': " + failure.reason);
    };
    return print_messages(dir, scan->messages, unopenable,
                          [](const std::filesystem::path&, const std::string&, locked_file&) {});
}

// --setup: a new session starts with an empty inbox. Earlier messages are
// kept in discarded/, not deleted.
outcome<> set_aside_waiting(const listener_dir& dir) {
    for (const auto& name : waiting_messages(dir.inbox())) {
        const auto path = dir.inbox() / platform::path_from_text(name);
        auto file = locked_file::open_message(path);
        if (!file) continue;  // taken meanwhile, or left for the delivery to report
        if (auto moved = set_aside(path, dir.discarded_folder()); !moved) return platform::unexpected(moved.error());
    }
    return {};
}

// Moves `entry`, which stands where the listener keeps one of its own files
// and is no plain file, to rejected/, and says so.
outcome<> set_aside_odd(const listener_dir& dir, const std::filesystem::path& entry) {
    const auto moved = set_aside(entry, dir.rejected_folder());
    if (!moved) return platform::unexpected(moved.error());
    report_error("set aside " + quoted_path(entry) + " as " + quoted_path(*moved) + ": not a plain file");
    return {};
}

// The listener lock. Something in its place that no poller can hold (a
// directory, a link, a FIFO, a device) is set aside in rejected/ first.
platform::expected<locked_file, open_failure> take_listener_lock(const listener_dir& dir) {
    auto lock = locked_file::open_lock(dir.lock_file());
    if (lock || lock.error().problem != open_problem::not_plain) return lock;
    if (const auto moved = set_aside_odd(dir, dir.lock_file()); !moved) {
        // (When it is gone, another poller has set it aside meanwhile.)
        if (std::error_code ignored; std::filesystem::exists(std::filesystem::symlink_status(dir.lock_file(), ignored))) {
            return platform::unexpected(open_failure{
                open_problem::other, "not a plain file, and it cannot be set aside: " + moved.error().message});
        }
    }
    return locked_file::open_lock(dir.lock_file());
}

// A FIFO, a device or a socket where the registration goes would be read
// by every command that looks at the listener: it is set aside before the
// poll registers. (A directory there only makes the registration fail,
// which the poll reports.)
void set_aside_odd_registration(const listener_dir& dir) {
    for (const auto& own : {dir.info_file(), dir.ready_file()}) {
        std::error_code error;
        const auto type = std::filesystem::symlink_status(own, error).type();
        using std::filesystem::file_type;
        if (error || type == file_type::not_found || type == file_type::regular || type == file_type::directory ||
            type == file_type::symlink) {
            continue;
        }
        if (auto moved = set_aside_odd(dir, own); !moved) {
            report_error("cannot set aside " + quoted_path(own) + ", which is not a plain file: " +
                         moved.error().message);
        }
    }
}

}  // namespace

void (*after_message_claimed)(const std::filesystem::path& message) = nullptr;

int run_poll(const invocation& request, const context& where) {
    if (!where.zun_home) return failed(no_store_message);
    const listener_dir dir(*where.zun_home, request.id);
    if (auto usable = check_listener_dir(dir); !usable) return failed(usable.error().message);
    if (auto made = make_directories(dir.inbox()); !made) return failed(made.error().message);

    // At most one poller of an id is live: the one that holds the lock. A
    // lock that cannot be made for want of space (a full disk) does not keep
    // the messages waiting from being delivered; the poll just does not
    // register. A lock that is there but cannot be taken stops the poll:
    // whether another poller is live could not be told.
    auto lock = take_listener_lock(dir);
    const bool registering = lock.has_value();
    if (!lock) {
        const open_failure& why = lock.error();
        if (why.problem == open_problem::busy && !where.handoff_child) {
            const auto record = read_record(dir);
            report_duplicate(request.id, record ? record->pid : std::nullopt);
            return exit_failure;
        }
        if (why.problem == open_problem::no_space || (why.problem != open_problem::busy && where.handoff_child)) {
            report_error("cannot lock " + quoted_path(dir.lock_file()) + ": " + why.reason +
                         "; delivering without registering");
        } else if (why.problem != open_problem::busy) {
            return failed("cannot take the listener lock " + quoted_path(dir.lock_file()) + ": " + why.reason +
                          "; without it a second live poller of '" + request.id +
                          "' could not be ruled out (remove the lock file or make it readable and writable)");
        }
    }
    if (!where.handoff_child) {
        // A listener registered by other means (or by an older tarn) counts
        // while its process lives.
        if (const auto other = other_live_listener(dir)) {
            report_duplicate(request.id, *other);
            return exit_failure;
        }
    }
    if (registering) {
        set_aside_odd_registration(dir);
        const listener_record record{request.id, current_process_id(), request.psyche ? "psyche" : "listen",
                                     utc_timestamp(), process_start_token(current_process_id())};
        if (auto registered = register_listener(dir, record); !registered) {
            report_error(registered.error().message + "; delivering without registering");
        }
    }
    if (request.setup && !where.handoff_child) {
        if (auto cleared = set_aside_waiting(dir); !cleared) return failed(cleared.error().message);
    }

    const auto deadline = std::chrono::steady_clock::now() + request.pulse_interval;
    std::string stuck;
    notices said;
    for (;;) {
        auto delivered = where.handoff_child ? print_waiting(dir, said) : deliver_waiting(dir, said);
        if (!delivered) return failed(delivered.error().message);
        if (delivered->printed > 0) return exit_ok;
        stuck = delivered->stuck;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(inbox_check_period, deadline - now));
    }
    if (!stuck.empty()) return failed(stuck);
    return write_out("PULSE_TRIGGER\n") ? exit_ok : exit_failure;
}

}  // namespace tarn
