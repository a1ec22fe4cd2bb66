#include <cstdio>
#include <string>

#include "os/files.hpp"

namespace runner::os {

c_stream open_for_writing(const std::string& path) {
    // "e": O_CLOEXEC, so that no child started meanwhile inherits it.
    return c_stream(std::fopen(path.c_str(), "wbe"));
}

}  // namespace runner::os
