#pragma once
// Files the runner writes (reports, logs), opened so that no child inherits them.

#include <string>

#include "c_stream.hpp"

namespace runner::os {

// Opens the file at `path` (UTF-8) for writing, emptied or created. No child
// process ever inherits it. None, with errno set, when it cannot be opened.
c_stream open_for_writing(const std::string& path);

}  // namespace runner::os
