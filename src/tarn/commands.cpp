#include "tarn/commands.hpp"

#include "platform/files.hpp"
#include "tarn/output.hpp"
#include "tarn/system.hpp"
#include "tarn/version.hpp"

namespace tarn {

context gather_context() {
    context where;
    where.home = home_directory();
    where.zun_home = platform::environment_path("ZUN_HOME");
    if (!where.zun_home && where.home) where.zun_home = *where.home / ".zun";
    where.self = current_executable();
    where.handoff = find_handoff(where.home, where.self);
    where.handoff_child = environment_flag(handoff_child_variable);
    where.guard = environment_flag(guard_variable);
    where.under_wrapper = environment_flag(under_wrapper_variable);
    return where;
}

int run_command(const invocation& request, const context& where) {
    switch (request.command) {
        case command_kind::help: return write_out(help_text()) ? exit_ok : exit_failure;
        case command_kind::version:
            return write_out("tarn " + std::string(version) + "\n") ? exit_ok : exit_failure;
        case command_kind::list: return run_list(where);
        case command_kind::whoami: return run_whoami(where);
        case command_kind::poll: return run_poll(request, where);
        case command_kind::send: return run_send(request, where);
    }
    // Reached only when the value is none of the enumerators.
    return exit_failure;
}

int failed(std::string_view message) {
    report_error(message);
    return exit_failure;
}

}  // namespace tarn
