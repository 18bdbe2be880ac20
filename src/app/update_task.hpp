// The background update task: once per launch, detached.
#pragma once

#include "app/app_state.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vantaglide::app {

// Starts the task on the task runtime and returns at once.
void start_update_task(AppHandle app);

// The update itself: the message of the task's one line, or nothing when
// it ends quietly.
using UpdateBody = std::function<std::optional<std::string>(const AppHandle&)>;

// The top of the task, on its own thread: runs `body` and writes its one
// "updater: <message>" line. An exception that escapes `body` (memory that
// ran out while a package was read, ...) becomes that line too, and the
// windows are shown again: nothing in an update ends the window.
void run_update_task(const AppHandle& app, const UpdateBody& body);

}  // namespace vantaglide::app
