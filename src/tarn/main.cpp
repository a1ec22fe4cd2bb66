// tarn: Carrier tarn messaging. Start-up hands off to a newer install when
// the host names one, then runs the command.

#include <exception>
#include <string>
#include <vector>

#include "tarn/cli.hpp"
#include "tarn/commands.hpp"
#include "tarn/output.hpp"
#include "tarn/system.hpp"
#include "platform/files.hpp"
#include "tarn/trampoline.hpp"

namespace {

int run(int argc, char** argv) {
    using namespace tarn;
    prepare_standard_streams();
    const std::vector<std::string> arguments = command_line_arguments(argc, argv);
    // Parsing touches no file. A rejected command line still hands off first:
    // the newer copy may know what this one does not.
    const auto request = parse_arguments(arguments);
    const context where = gather_context();

    const bool is_poll = request && request->command == command_kind::poll;
    const bool pending = where.handoff.state == handoff_state::pending;
    switch (choose_handoff_action(pending, where.guard, where.under_wrapper, is_poll)) {
        case handoff_action::defer:
            write_err("HANDOFF_DEFER:" + request->id + "\n");
            return exit_deferred;
        case handoff_action::run_target:
            write_err("HANDOFF: trampoline -> " + platform::path_text(where.handoff.target) + "\n");
            report_error(run_in_place(where.handoff.target, arguments));
            break;
        case handoff_action::run_here:
            break;
    }

    if (!request) {
        report_error(request.error().message);
        write_err(usage_text() + "Run 'tarn --help' for more.\n");
        return exit_usage;
    }
    return run_command(*request, where);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing may end the process unannounced: a failure that escapes a
    // command (memory exhausted, say) is reported like any other. Whatever
    // was being delivered has not been removed and is offered again.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        tarn::report_error(std::string("internal error: ") + error.what());
    } catch (...) {
        tarn::report_error("internal error");
    }
    return tarn::exit_failure;
}
