// The asynchronous task runtime: a worker pool shared by the whole program
// (asset lookups, the update task). One worker per processor, created on
// first use. Tasks are detached: nothing waits for them.
#pragma once

#include <functional>

namespace vantaglide::shell {

void spawn_task(std::function<void()> task);

}  // namespace vantaglide::shell
