#include "app/restart.hpp"

#include "app/exit_cleanup.hpp"
#include "shell/main_thread.hpp"
#include "update/relaunch/relaunch.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantaglide::app {
namespace {

// Whether the main loop has ended, read and written under its mutex, so
// that a restart request either reaches a running loop or is carried out
// by the requesting thread, never lost in between.
std::mutex& loop_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool loop_ended = false;

[[noreturn]] void park_forever() {
  for (;;) ::pause();
}

// The one way the process ends on its own account. The first thread to get
// here ends it; any other one waits until it has.
[[noreturn]] void end_process(AppState& app) {
  static std::mutex ending;
  ending.lock();
  exit_cleanup(app);
  if (app.restart_requested) {
    auto program = update::relaunch_program(app.environment.appimage, update::running_executable());
    // A failure to start is ignored: the new version still runs at the next launch.
    if (program) update::start_relaunch(update::relaunch_command(*program, app.environment.args));
  }
  std::fflush(nullptr);
  // No exit handlers or static destructors: the update task may be inside
  // libcurl or OpenSSL on its own thread, and tearing those libraries down
  // under it could crash the process on its way out.
  std::_Exit(0);
}

}  // namespace

void request_restart(const AppHandle& app) {
  if (shell::on_main_thread()) {
    app->restart_requested = true;
    end_process(*app);
  }
  bool posted = false;
  {
    std::lock_guard lock(loop_mutex());
    app->restart_requested = true;
    if (!loop_ended) {
      // GApplication has no exit code of its own: the request is "quit"
      // with the restart mark set, which the main thread reads once the
      // loop has ended.
      shell::post_to_main([app] {
        if (app->gtk_app) g_application_quit(G_APPLICATION(app->gtk_app));
      });
      posted = true;
    }
  }
  // The update task never resumes: the process ends from the main thread.
  if (posted) park_forever();
  end_process(*app);
}

void end_after_main_loop(AppState& app) {
  {
    std::lock_guard lock(loop_mutex());
    loop_ended = true;
  }
  end_process(app);
}

}  // namespace vantaglide::app
