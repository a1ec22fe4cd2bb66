#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/process.hpp"
#include "runner/format.hpp"

namespace runner::os {

void prepare_process() {
    // A report written into a closed pipe must end with an error message and
    // exit status 101, not with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // A closed standard descriptor would be the first that an open() hands
    // out: the XML file, say, would become standard output and take the
    // console report. The null device holds its place, opened the way the
    // descriptor is never used, so that writes to 1 and 2 (and reads of 0)
    // still fail with EBADF, here and in the children that inherit it.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int placeholder = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool debugger_attached() {
    // A tracer other than none ("TracerPid:\t0").
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) return line.find_first_of("123456789") != std::string::npos;
    }
    return false;
}

std::string describe_interruption(int interruption) {
    const char* name = interruption == SIGINT    ? "SIGINT"
                       : interruption == SIGTERM ? "SIGTERM"
                       : interruption == SIGHUP  ? "SIGHUP"
                                                 : "?";
    return format("signal {} ({})", interruption, name);
}

}  // namespace runner::os
