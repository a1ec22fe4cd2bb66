#include "tarn/commands.hpp"
#include "tarn/files.hpp"
#include "tarn/output.hpp"
#include "tarn/system.hpp"
#include "tarn/version.hpp"

namespace tarn {
namespace {

std::string shown(const std::optional<std::filesystem::path>& path) {
    return path ? quoted_path(*path) : std::string("(unknown)");
}

}  // namespace

int run_whoami(const context& where) {
    std::string text = "tarn " + std::string(version) + "\n";
    text += "executable: " + shown(where.self) + "\n";
    text += "pid: " + std::to_string(current_process_id()) + "\n";
    text += "home: " + shown(where.home) + "\n";
    text += "zun home: " + shown(where.zun_home) + "\n";
    if (where.home) text += "plugin manifest: " + quoted_path(where.handoff.manifest) + "\n";
    text += "hand-off: " + handoff_line(where.handoff);
    if (where.handoff.state == handoff_state::pending && where.guard) text += ", held back by " + std::string(guard_variable);
    text += "\n";
    if (where.handoff_child) text += "running as hand-off child\n";
    return write_out(text) ? exit_ok : exit_failure;
}

}  // namespace tarn
