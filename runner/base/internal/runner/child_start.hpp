#pragma once
// What starting a child process takes besides the start call itself, for
// every starter in the project (the child-process stack of
// child_process.hpp, tarn's trampoline): the child's environment, and on
// POSIX the pointer arrays of an exec, on Windows a job that ends the child
// with this process and the attribute list of a start. On Windows a job or
// an attribute list that cannot be made throws std::system_error and a
// failed start returns false; on POSIX a spawn setup that cannot be made
// holds its errno value (error()).

#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "runner/os_handle.hpp"
#else
#include <spawn.h>
#endif

namespace runner {

// Settings of a child's environment: "NAME", "value", in UTF-8.
using environment_settings = std::vector<std::pair<std::string, std::string>>;

#ifdef _WIN32

// A job that ends every process in it when its last handle closes: ending
// the job ends a child with its descendants, and if this process dies
// first, its closed handle ends them too.
unique_handle make_kill_on_close_job();

// The attribute list of a process start (STARTUPINFOEXW::lpAttributeList).
// With a job, the child is in it from its creation: no moment exists at
// which it runs, or this process dies, with the child outside. With handles,
// the child inherits exactly those.
class start_attributes {
public:
    start_attributes() = default;
    ~start_attributes();
    start_attributes(const start_attributes&) = delete;
    start_attributes& operator=(const start_attributes&) = delete;

    // `job`: null for none; `inherited`: empty for no limit.
    void init(HANDLE job, std::vector<HANDLE> inherited);
    // The list to start with, or null when it holds nothing.
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
        return storage_.empty() ? nullptr : reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    // The list points at these; they stay where they are while it lives.
    HANDLE job_ = nullptr;
    std::vector<HANDLE> inherited_;
    std::vector<unsigned char> storage_;
};

// CreateProcessW for a console program that runs without a console window
// (CREATE_NO_WINDOW: under Wine a child without one gets a console host that
// can outlive it and hold its standard handles), with a Unicode environment
// and an extended STARTUPINFO. One start at a time: under Wine, concurrent
// starts have failed with ERROR_INTERNAL_ERROR and crashed the caller (a
// start that still fails so is tried twice more). The
// child inherits an error mode that lets a crash end it with its exception
// code instead of waiting on a dialog. False with GetLastError() set when it
// fails.
// `directory`: the child's current directory, or null for this process's.
bool create_process(const wchar_t* program, std::wstring& command_line, bool inherit_handles,
                    std::wstring& environment, STARTUPINFOEXW& startup, PROCESS_INFORMATION& started,
                    const wchar_t* directory = nullptr);

// This process's environment without the entries named in `removed`, with
// `settings` applied, names compared without case, sorted without case as
// Windows expects: the block that CreateProcessW takes with
// CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const environment_settings& settings, const std::vector<std::string>& removed = {});

#else

// The attributes and file actions of a posix_spawn, owned. Made for a child
// that leads a process group of its own (which what it starts joins, so
// that one signal ends them all) and starts with every signal's default
// action and nothing blocked, whatever this process ignores or masks.
class spawn_setup {
public:
    spawn_setup();
    ~spawn_setup();
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    // An errno value when the setup above could not be made, else 0.
    int error() const noexcept { return error_; }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    int error_ = 0;
};

// Waits, resuming after signals, until the child `pid` has ended, without
// reaping it: until its owner reaps it, the pid, and with it its group's id,
// cannot be taken by another process. False on an error (errno).
bool wait_without_reaping(pid_t pid) noexcept;

// Pointers to the texts, then a null pointer: the argv or envp of an exec.
// They point into `texts`, which must outlive them.
std::vector<char*> pointers_to(std::vector<std::string>& texts);

// This process's environment without the entries named in `removed`, with
// `settings` applied (a setting replaces every inherited entry of its name,
// and a later setting an earlier), as "NAME=value" entries.
std::vector<std::string> child_environment(const environment_settings& settings,
                                           const std::vector<std::string>& removed = {});

#endif

}  // namespace runner
