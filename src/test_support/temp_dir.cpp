/*
 * Creates randomly named directories and ties each to an owner that removes it. Creation settles
 * on a parent, then draws names until one can be registered as new. The path and its cleanup
 * ticket then move together from owner to owner, and destruction, move assignment and explicit
 * removal all go through the same removal step.
 */
#include "test_support/temp_dir.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "runner/engine_settings.hpp"
#include "test_support/temp_dir_platform.hpp"

namespace test_support {
namespace {

constexpr std::string_view name_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t random_chars = 6;
constexpr unsigned max_attempts = 65536;

// ".tmp" and six characters drawn uniformly: bytes at or above the largest
// multiple of 62 are rejected so that no character is favoured.
std::string random_name() {
    // 256 % 62 is 8, so the limit is 248: byte 247 gives index 61, the last character, while 248
    // to 255 are skipped.
    constexpr unsigned limit = 256 - 256 % name_chars.size();
    std::string name = ".tmp";
    std::array<unsigned char, 32> pool{};
    // Starting as if used up makes the first pass fill the pool.
    std::size_t used = pool.size();
    while (name.size() < 4 + random_chars) {
        if (used == pool.size()) {
            detail::fill_random(pool.data(), pool.size());
            used = 0;
        }
        const unsigned byte = pool[used++];
        if (byte < limit) name += name_chars[byte % name_chars.size()];
    }
    return name;
}

}  // namespace

platform::expected<std::filesystem::path, platform::system_error> temp_dir_parent() {
    if (auto chosen = platform::environment_path(runner::test_tmpdir_env)) return std::move(*chosen);
    return run_directory(system_temp_directory());
}

platform::expected<temp_dir, platform::system_error> temp_dir::create() {
    auto parent = temp_dir_parent();
    if (!parent) return platform::unexpected(std::move(parent).error());
    return create_in(*parent);
}

platform::expected<temp_dir, platform::system_error> temp_dir::create_in(const std::filesystem::path& parent) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::filesystem::path path = parent / random_name();
        auto created = create_registered_directory(path);
        if (!created) return platform::unexpected(std::move(created).error());
        // An empty result means the name was taken, so the loop draws another.
        if (*created) return temp_dir(std::move(path), std::move(**created));
    }
    return platform::unexpected(
        platform::system_error{"too many temporary files exist", std::make_error_code(std::errc::file_exists)});
}

temp_dir::temp_dir(temp_dir&& other) noexcept
    : path_(std::exchange(other.path_, {})), ticket_(std::move(other.ticket_)) {}

temp_dir& temp_dir::operator=(temp_dir&& other) noexcept {
    // Without this check, self-assignment would remove the directory being kept.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        ticket_ = std::move(other.ticket_);
    }
    return *this;
}

temp_dir::~temp_dir() { remove(); }

// The destructor calls this again after an explicit removal or a move, so finish must accept a
// ticket already finished or moved from.
void temp_dir::remove() noexcept {
    ticket_.finish();
    path_.clear();
}

}  // namespace test_support
