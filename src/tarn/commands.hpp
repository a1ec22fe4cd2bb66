#pragma once
// The commands, each given what start-up found out.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tarn/cli.hpp"
#include "tarn/handoff_step.hpp"

namespace tarn {

struct context {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> zun_home;  // ZUN_HOME, else <home>/.zun
    std::optional<std::filesystem::path> self;      // the running executable
    handoff_status handoff;
    bool handoff_child = false;  // TARN_HANDOFF_CHILD=1
    bool guard = false;          // ZUN_TRAMPOLINE_GUARD=1
    bool under_wrapper = false;  // TARN_UNDER_WRAPPER=1
};

context gather_context();

int run_command(const invocation& request, const context& where);

// Reports `message` as an error; gives the exit status of a failed command.
int failed(std::string_view message);

inline constexpr std::string_view no_store_message = "cannot find the listener store: set ZUN_HOME or HOME";

int run_poll(const invocation& request, const context& where);

// Tests only: when set, a poll calls it with each message it has just
// claimed, before it checks that the name still leads to the claimed file,
// so that a test can replace or remove files at that very moment.
extern void (*after_message_claimed)(const std::filesystem::path& message);

// Tests only: when set, a send calls it with the message it has just put in
// the inbox, before it looks whether the listener runs, so that a test can
// take the message at that very moment.
extern void (*after_message_delivered)(const std::filesystem::path& message);
int run_send(const invocation& request, const context& where);
int run_list(const context& where);
int run_whoami(const context& where);

}  // namespace tarn
