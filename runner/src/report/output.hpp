#pragma once
// Where reports go: standard output (or the private copy of it that capture
// keeps), a file (the log file, a test engine's XML file), or memory for
// the tests of the formats. What a report event writes goes out when the
// event ends (flush()), in as few writes as its size allows. A failed write
// throws output_error, which ends the run with
// "error: io error when listing tests: {}".

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "c_stream.hpp"

namespace runner {

class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;  // what(): the error's debug form
};

// Terminal colours by their standard numbers.
enum class color : int { red = 1, green = 2, yellow = 3, cyan = 6 };

class output {
public:
    virtual ~output() = default;
    // Writes `text`, which may wait in a buffer until flush().
    virtual void write(std::string_view text) = 0;
    // Writes `text` in `c` when colour is on, else plainly.
    virtual void write_colored(std::string_view text, color) { write(text); }
    // Sends on everything written so far.
    virtual void flush() {}
};

// Standard output, or the C stream `stream` that stands for it.
// `use_color`: colour escapes (or console attributes).
class stdout_output final : public output {
public:
    explicit stdout_output(bool use_color, std::FILE* stream = stdout) : use_color_(use_color), stream_(stream) {}
    void write(std::string_view text) override;
    void write_colored(std::string_view text, color c) override;
    void flush() override;

private:
    bool use_color_;
    std::FILE* stream_;
};

// A file that a report goes to, written through at once. `role` names it in
// error messages ("XML output file").
class file_output final : public output {
public:
    file_output(std::string role, std::string path);
    void write(std::string_view text) override;

private:
    [[noreturn]] void fail(std::string_view step, int error) const;

    std::string role_;
    std::string path_;
    c_stream file_;
};

// Collects everything in memory (for tests of the formatters).
class string_output final : public output {
public:
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace runner
