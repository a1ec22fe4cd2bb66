#pragma once
// Whether a process that the unit tests saw started has ended.

namespace process_end {

// Whether process `pid`, which its group or job was ended with, ends soon
// after (whoever inherited it reaps it): waited for, not assumed.
bool ends_soon(long pid);

}  // namespace process_end
