/*
 * Calls the runner's child-start helpers and turns a std::system_error that they throw into an
 * error value. An exception of another kind, such as std::bad_alloc, is not caught here and still
 * reaches the caller.
 */
#include "platform/child_start_expected.hpp"

#include <system_error>

namespace platform {
namespace {

// Keeps the code alone: the operation stays empty, and the exception's what() text is dropped.
system_error error_of(const std::system_error& failure) { return {{}, failure.code()}; }

}  // namespace

expected<unique_handle, system_error> make_kill_on_close_job() {
    try {
        return runner::make_kill_on_close_job();
    } catch (const std::system_error& failure) {
        return unexpected(error_of(failure));
    }
}

expected<void, system_error> start_attributes::init(HANDLE job, std::vector<HANDLE> inherited) {
    try {
        attributes_.init(job, std::move(inherited));
        return {};
    } catch (const std::system_error& failure) {
        return unexpected(error_of(failure));
    }
}

expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    try {
        return runner::environment_block(settings);
    } catch (const std::system_error& failure) {
        return unexpected(error_of(failure));
    }
}

}  // namespace platform
