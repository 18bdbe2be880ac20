#include "app/restart.hpp"

#include "app/exit_cleanup.hpp"
#include "shell/main_thread.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantaglide::app {
namespace {

[[noreturn]] void park_forever() {
  for (;;) ::pause();
}

}  // namespace

bool EndGate::begin_relaunch() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  relaunching_ = true;
  return true;
}

void EndGate::end_relaunch() {
  {
    std::lock_guard lock(mutex_);
    relaunching_ = false;
  }
  settled_.notify_all();
}

void EndGate::close(const std::function<void()>& between) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  if (between) between();
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return !relaunching_; });
}

EndGate& end_gate() {
  static EndGate gate;
  return gate;
}

void end_after_update(const AppHandle& app) {
  // GApplication has no exit code of its own: the loop is asked to quit and
  // the main thread ends the process once it has.
  shell::post_to_main([app] {
    if (app->gtk_app) g_application_quit(G_APPLICATION(app->gtk_app));
  });
  park_forever();
}

void end_after_main_loop(AppState& app) {
  end_gate().close();
  exit_cleanup(app);
  std::fflush(nullptr);
  // No exit handlers or static destructors: the update task may be inside
  // libcurl or OpenSSL on its own thread, and tearing those libraries down
  // under it could crash the process on its way out.
  std::_Exit(0);
}

}  // namespace vantaglide::app
