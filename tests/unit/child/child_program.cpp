// Test child for the process runner:
//   exit CODE            exit with CODE
//   output SIZE SEED     write SIZE pattern bytes to stdout and to stderr, interleaved
//   stdin                read stdin to end of file, print the byte count
//   env NAME             print the value of every entry named NAME, one per line
//   args ARG...          print each argument on a line of its own
//   spawn-lingering      start a grandchild that writes after a pause, then exit
//   linger MS TEXT       wait MS milliseconds, then print TEXT
//   abnormal             die as a crash would
//   descriptors          print the descriptors open beyond the standard three
//   crash-dialogs        print 1 when crash dialogs are off, else 0
//   hold PATH            append this process's id to PATH, then wait to be ended

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_io.hpp"
#include "child_pattern.hpp"

namespace {

using test_child::stream;
using test_child::write_all;

void write_pattern(std::size_t size, unsigned seed) {
    constexpr std::size_t chunk = 64 * 1024;
    std::string out(chunk, '\0');
    std::string err(chunk, '\0');
    for (std::size_t done = 0; done < size; done += chunk) {
        const std::size_t count = std::min(chunk, size - done);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = test_child::pattern_byte(done + i, seed * 2);
            err[i] = test_child::pattern_byte(done + i, seed * 2 + 1);
        }
        write_all(stream::out, std::string_view(out).substr(0, count));
        write_all(stream::err, std::string_view(err).substr(0, count));
    }
}

int run(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
    if (mode == "output" && args.size() == 4) {
        write_pattern(std::strtoull(args[2].c_str(), nullptr, 10),
                      static_cast<unsigned>(std::strtoul(args[3].c_str(), nullptr, 10)));
        return 0;
    }
    if (mode == "stdin") {
        write_all(stream::out, std::to_string(test_child::read_stdin_to_end()));
        return 0;
    }
    if (mode == "env" && args.size() == 3) {
        for (const std::string& value : test_child::environment_values(args[2])) write_all(stream::out, value + '\n');
        return 0;
    }
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) write_all(stream::out, args[i] + '\n');
        return 0;
    }
    if (mode == "spawn-lingering") {
        test_child::start_self({"linger", "500", "grandchild-output"});
        write_all(stream::out, "child-output\n");
        return 0;
    }
    if (mode == "cwd") {
        write_all(stream::out, std::filesystem::current_path().string());
        return 0;
    }
    if (mode == "spawn-holding") {  // a grandchild that holds the streams for ever, and the child too
        test_child::start_self({"hold-output"});
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (mode == "hold-output") {
        write_all(stream::out, "held\n");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (mode == "linger" && args.size() == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[2].c_str())));
        write_all(stream::out, args[3] + '\n');
        write_all(stream::err, args[3] + '\n');
        return 0;
    }
    if (mode == "abnormal") test_child::die_abnormally();
    if (mode == "descriptors") {
        write_all(stream::out, test_child::extra_descriptors());
        return 0;
    }
    if (mode == "hold" && args.size() == 3) test_child::announce_and_hold(args[2]);
    if (mode == "crash-dialogs") {
        write_all(stream::out, test_child::crash_dialogs_off());
        return 0;
    }
    write_all(stream::err, "test_child: unknown mode or wrong arguments\n");
    return 100;
}

}  // namespace

int main(int argc, char** argv) { return run(test_child::arguments(argc, argv)); }
