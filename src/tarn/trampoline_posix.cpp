#include "tarn/trampoline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "tarn/handoff_step.hpp"

extern char** environ;

namespace tarn {
namespace {

bool names_variable(const char* entry, std::string_view name) {
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (names_variable(*entry, guard_variable) || names_variable(*entry, handoff_child_variable)) continue;
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(guard_variable) + "=1");
    environment.push_back(std::string(handoff_child_variable) + "=1");

    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = target.string();
    std::vector<std::string> argument_copies(arguments);
    std::vector<char*> argv{program.data()};
    for (auto& argument : argument_copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    ::execve(program.c_str(), argv.data(), envp.data());
    return std::string("trampoline exec failed: ") + std::strerror(errno);
}

}  // namespace tarn
