#include "handoff/handoff.hpp"

namespace handoff {
namespace {

// Member lookup that treats a non-object, or a missing key, as nothing.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) noexcept {
    if (!value.is_object()) return nullptr;
    const auto& object = value.get_ref<const nlohmann::json::object_t&>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept {
    const nlohmann::json* plugins = member(manifest, "plugins");
    if (plugins == nullptr) return std::nullopt;
    const nlohmann::json* records = member(*plugins, "zun@nolak");
    if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
    const nlohmann::json* install_path = member(records->front(), "installPath");
    if (install_path == nullptr || !install_path->is_string()) return std::nullopt;
    return std::string_view(install_path->get_ref<const std::string&>());
}

}  // namespace handoff
