#include "tarn/system.hpp"

#include "platform/files.hpp"

namespace tarn {

process_id current_process_id() {
    return platform::current_process_id();
}

bool process_alive(process_id pid) {
    if (pid <= 0 || pid > 0xFFFFFFFF) return false;
    return platform::process_alive(static_cast<std::uint32_t>(pid));
}

bool environment_flag(const char* name) {
    const auto value = platform::environment_path(name);
    return value && *value == "1";
}

}  // namespace tarn
