#include <cstdio>
#include <string>

#include "os/files.hpp"
#include "runner/text.hpp"

namespace runner::os {

c_stream open_for_writing(const std::string& path) {
    // "N": not inherited by child processes.
    return c_stream(::_wfopen(utf8_to_utf16(path).c_str(), L"wbN"));
}

}  // namespace runner::os
