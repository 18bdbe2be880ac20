// The asynchronous task runtime: a worker pool shared by the whole program
// (asset lookups), one worker per processor, created on first use, and a
// thread of its own for each task that blocks for long (the update task),
// so that such a task never holds a worker the pool needs. Tasks are
// detached: nothing waits for them.
#pragma once

#include <functional>

namespace vantaglide::shell {

void spawn_task(std::function<void()> task);

// For a task that may block its thread for minutes (network transfers,
// child processes that wait for a password): runs it on a new detached
// thread. Returns false when no thread could be started.
bool spawn_blocking_task(std::function<void()> task);

}  // namespace vantaglide::shell
