#include "shell/task_runtime.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace vantaglide::shell {
namespace {

// A task's own failures are its to report; one that escapes it anyway
// ends the task, never the program (a thread's uncaught exception would).
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantaglide: a background task stopped: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "vantaglide: a background task stopped on an unknown error\n");
  }
}

void run_task(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  run_guarded(*task);
}

GThreadPool* pool() {
  static GThreadPool* instance = [] {
    GError* error = nullptr;
    GThreadPool* created = g_thread_pool_new(run_task, nullptr,
                                             static_cast<gint>(g_get_num_processors()),
                                             FALSE, &error);
    if (!created) {
      std::fprintf(stderr, "vantaglide: cannot start the task runtime: %s\n", error->message);
      std::_Exit(EXIT_FAILURE);
    }
    return created;
  }();
  return instance;
}

}  // namespace

void spawn_task(std::function<void()> task) {
  GError* error = nullptr;
  auto* boxed = new std::function<void()>(std::move(task));
  if (!g_thread_pool_push(pool(), boxed, &error)) {
    // Only fails when a new worker cannot be started; run the task once a
    // worker frees up is not possible, so report and drop it.
    std::fprintf(stderr, "vantaglide: cannot start a task: %s\n", error->message);
    g_error_free(error);
    delete boxed;
  }
}

bool spawn_blocking_task(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GError* error = nullptr;
  GThread* thread = g_thread_try_new(
      "blocking-task",
      [](gpointer data) -> gpointer {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        run_guarded(*owned);
        return nullptr;
      },
      boxed, &error);
  if (!thread) {
    std::fprintf(stderr, "vantaglide: cannot start a task: %s\n", error->message);
    g_error_free(error);
    delete boxed;
    return false;
  }
  g_thread_unref(thread);  // detached
  return true;
}

}  // namespace vantaglide::shell
