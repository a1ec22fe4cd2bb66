#include "handoff/handoff.hpp"

namespace handoff {
namespace {

// Member lookup that treats a non-object, or a missing key, as nothing.
const platform::json_value* member(const platform::json_value& value, std::string_view key) noexcept {
    if (!value.is_object()) return nullptr;
    // Members are unique and kept in document order; a linear search is
    // what the order-keeping object does itself, without a key copy.
    for (const auto& [name, member] : value.get_ref<const platform::json_value::object_t&>()) {
        if (name == key) return &member;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const platform::json_value& manifest) noexcept {
    const platform::json_value* plugins = member(manifest, "plugins");
    if (plugins == nullptr) return std::nullopt;
    const platform::json_value* records = member(*plugins, "zun@nolak");
    if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
    const platform::json_value* install_path = member(records->front(), "installPath");
    if (install_path == nullptr || !install_path->is_string()) return std::nullopt;
    return std::string_view(install_path->get_ref<const std::string&>());
}

}  // namespace handoff
