#include "app/restart.hpp"

#include "app/exit_cleanup.hpp"
#include "shell/main_thread.hpp"
#include "update/relaunch.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantaglide::app {
namespace {

[[noreturn]] void relaunch_and_exit(const AppState& app) {
  auto program = update::relaunch_program(app.environment.appimage, update::running_executable());
  // A failure to start is ignored: the new version still runs at the next launch.
  if (program) update::start_relaunch(update::relaunch_command(*program, app.environment.args));
  std::fflush(nullptr);
  // The exit cleanup has run; skip static destructors, which could race
  // with worker threads that are still parked or busy.
  std::_Exit(0);
}

}  // namespace

void request_restart(const AppHandle& app) {
  if (shell::on_main_thread()) {
    exit_cleanup(*app);
    relaunch_and_exit(*app);
  }
  app->restart_requested = true;
  // GApplication has no exit code of its own: the request is "quit" with the
  // restart mark set, which the main thread reads once the loop has ended.
  shell::post_to_main([app] {
    if (app->gtk_app) g_application_quit(G_APPLICATION(app->gtk_app));
  });
  // The update task never resumes: the process ends from the main thread.
  for (;;) ::pause();
}

void relaunch_after_exit(const AppState& app) {
  if (!app.restart_requested) return;
  relaunch_and_exit(app);
}

}  // namespace vantaglide::app
