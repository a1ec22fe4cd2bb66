#include "tarn/handoff_step.hpp"

#include <algorithm>
#include <system_error>

#include "handoff/handoff.hpp"
#include "platform/json_reader.hpp"
#include "tarn/cli.hpp"
#include "tarn/files.hpp"
#include "platform/files.hpp"

namespace tarn {

// Every command reads the manifest before it starts, so what the host wrote
// there must not cost a command more than a moment and a little memory. A
// manifest holds one short record per installed plugin, a few levels deep
// (plugins, name, list of installs, install): a few KiB even with hundreds
// of plugins. Beyond these bounds it is no manifest the host wrote, and is
// taken as malformed. Read whole, 1 MiB of JSON takes some 30 MiB of memory
// at most, however it is shaped.
constexpr std::size_t max_manifest_size = 1024 * 1024;
constexpr std::size_t max_manifest_depth = 256;

std::filesystem::path manifest_path(const std::filesystem::path& home) {
    return home / ".vozaze" / "plugins" / "installed_plugins.json";
}

handoff_status find_handoff(const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& self) {
    handoff_status status;
    if (!home) return status;
    status.manifest = manifest_path(*home);
    const auto found = [&](handoff_state state, std::string detail = {}) {
        status.state = state;
        status.detail = std::move(detail);
        return status;
    };

    std::error_code error;
    if (!std::filesystem::exists(status.manifest, error)) return found(handoff_state::no_manifest);
    // The host may keep its manifest behind a link; anything but a plain
    // file (a FIFO, a device) is refused unread and means no hand-off.
    auto text = load_file(status.manifest, max_manifest_size, link_rule::follow);
    if (!text) return found(handoff_state::unreadable_manifest, text.error().message);
    auto manifest = platform::parse_json(*text, max_manifest_depth);
    if (!manifest) {
        const platform::json_error& why = manifest.error();
        return found(handoff_state::malformed_manifest,
                     why.message + " at line " + std::to_string(why.line) + ", column " + std::to_string(why.column));
    }
    const auto install_text = handoff::extract_install_path(*manifest);
    if (!install_text || install_text->empty()) return found(handoff_state::no_install_path);
    // A control character is refused: a NUL would cut the path short where
    // the system reads it (the check for the file and the start of the
    // program would then look at another file than the one compared with
    // this executable); the others would turn the hand-off notice into lines
    // of someone else's making.
    const std::string shown = printable(*install_text);
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
    if (std::ranges::any_of(*install_text, control)) return found(handoff_state::invalid_install_path, shown);
    const std::filesystem::path install_dir = platform::path_from_text(*install_text);
    if (!install_dir.is_absolute()) return found(handoff_state::relative_install_path, shown);
    if (!self) return found(handoff_state::unknown_executable);
    status.target = install_dir / self->filename();
    if (!std::filesystem::is_regular_file(status.target, error)) return found(handoff_state::no_cli_in_install_dir);
    return found(handoff::is_same_file(status.target, *self) ? handoff_state::same_executable
                                                             : handoff_state::pending);
}

std::string handoff_line(const handoff_status& status) {
    switch (status.state) {
        case handoff_state::no_home: return "none (no home directory)";
        case handoff_state::no_manifest: return "none (no plugin manifest)";
        case handoff_state::unreadable_manifest: return "none (" + status.detail + ")";
        case handoff_state::malformed_manifest: return "none (plugin manifest is not JSON: " + status.detail + ")";
        case handoff_state::no_install_path: return "none (no zun@nolak install path in the plugin manifest)";
        case handoff_state::relative_install_path:
            return "none (zun@nolak install path is not absolute: '" + status.detail + "')";
        case handoff_state::invalid_install_path:
            return "none (zun@nolak install path holds a control character: '" + status.detail + "')";
        case handoff_state::no_cli_in_install_dir: return "none (no " + quoted_path(status.target) + ")";
        case handoff_state::unknown_executable: return "none (cannot tell which file is running)";
        case handoff_state::same_executable: return "none (the install directory holds this executable)";
        case handoff_state::pending: return "to " + quoted_path(status.target);
    }
    return "none";
}

handoff_action choose_handoff_action(bool pending, bool guard, bool under_wrapper, bool is_poll) {
    if (!pending) return handoff_action::run_here;
    if (under_wrapper && is_poll) return handoff_action::defer;
    if (guard) return handoff_action::run_here;
    return handoff_action::run_target;
}

}  // namespace tarn
