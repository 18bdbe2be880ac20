// The one way onto the GUI thread: work finished elsewhere is posted to the
// default main context and runs there.
#pragma once

#include <glib.h>

#include <functional>

namespace vantaglide::shell {

// Runs `task` on the thread that owns the default main context (the main
// thread), at `priority`. Safe to call from any thread; returns at once.
void post_to_main(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);

// True on the process's main thread (thread id equals process id).
bool on_main_thread();

}  // namespace vantaglide::shell
