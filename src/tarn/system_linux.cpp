#include "tarn/system.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace tarn {

void prepare_standard_streams() {
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream that is not open gets a stand-in, so that no file
    // opened later takes its number and receives what was meant for the
    // stream. The stand-in is opened for reading only: writes to it fail,
    // as writes to the missing stream would.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int stand_in = ::open("/dev/null", O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) {
            ::dup2(stand_in, fd);
            ::close(stand_in);
        }
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::uint64_t> process_start_token(process_id pid) {
    // Field 22 of /proc/<pid>/stat: the start, in clock ticks after boot. The
    // second field, the command name in parentheses, may hold anything, so
    // the count starts after its closing parenthesis, with field 3.
    // (Read as bytes: the process may end while its file is read.)
    const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(name_end + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    std::uint64_t ticks = 0;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (error != std::errc() || stop != field.data() + field.size()) return std::nullopt;
    return ticks;
}

std::optional<std::filesystem::path> home_directory() {
    if (auto home = platform::environment_path("HOME")) return home;
    return platform::environment_path("USERPROFILE");
}

}  // namespace tarn
