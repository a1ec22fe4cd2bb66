#include <windows.h>

#include "runner/interruption.hpp"

namespace runner::detail {
namespace {

// Windows runs console control handlers on a thread of their own, so the
// handlers can run here directly. Then the process ends as the event would
// have ended it: Ctrl+C and Ctrl+Break with STATUS_CONTROL_C_EXIT, which the
// default handler would use too; for closing, log-off and shutdown the
// default handler goes on.
BOOL WINAPI on_control_event(DWORD event) {
    run_interruption_handlers(static_cast<int>(event));
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ::ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE;
}

}  // namespace

void watch_interruptions() noexcept { ::SetConsoleCtrlHandler(on_control_event, TRUE); }

}  // namespace runner::detail
