// Restarting into a freshly installed version.
#pragma once

#include "app/app_state.hpp"

namespace vantaglide::app {

// Ends the program and starts the installed one. From a worker: marks the
// restart, asks the main loop to quit and parks the calling thread for good;
// the main thread relaunches once the loop has ended (relaunch_after_exit).
// On the main thread: runs the exit cleanup and relaunches at once.
[[noreturn]] void request_restart(const AppHandle& app);

// Called by the main thread after the main loop has ended and the exit
// cleanup has run. When a restart was requested, starts the AppImage file
// that was started ($APPIMAGE) or else the executable as it was resolved
// before the update, with this process's arguments minus the program path,
// and exits with status 0 (also when nothing could be started). Returns only
// when no restart was requested.
void relaunch_after_exit(const AppState& app);

}  // namespace vantaglide::app
