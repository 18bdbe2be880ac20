// Ending the process: after the main loop, and when restarting into a
// freshly installed version.
#pragma once

#include "app/app_state.hpp"

namespace vantaglide::app {

// Ends the program and starts the installed one. From a worker while the
// main loop runs: marks the restart, asks the loop to quit and parks the
// calling thread for good; the main thread relaunches once the loop has
// ended. On the main thread, or once the loop has ended: runs the exit
// cleanup and relaunches from the calling thread.
[[noreturn]] void request_restart(const AppHandle& app);

// Called by the main thread when the main loop has ended: runs the exit
// cleanup and, when a restart was requested, starts the AppImage file that
// was started ($APPIMAGE) or else the executable as it was resolved before
// the update, with this process's arguments minus the program path. Then
// the process ends with status 0 (also when nothing could be started).
[[noreturn]] void end_after_main_loop(AppState& app);

}  // namespace vantaglide::app
