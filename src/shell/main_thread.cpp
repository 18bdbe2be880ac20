/*
 * Boxes a task on the heap and hands it to GLib's default main context, whose destroy notify frees
 * the box after the single run.
 */
#include "shell/main_thread.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace vantaglide::shell {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Any other result would make GLib call the same task again.
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task, int priority) {
  g_main_context_invoke_full(g_main_context_default(), priority, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace vantaglide::shell
