// The background update task: once per launch, detached.
#pragma once

#include "app/app_state.hpp"

namespace vantaglide::app {

// Starts the task on the task runtime and returns at once.
void start_update_task(AppHandle app);

}  // namespace vantaglide::app
