#include "app/run.hpp"

#include "app/construction.hpp"
#include "app/fatal.hpp"
#include "app/host_input_methods.hpp"
#include "app/invoke_key.hpp"
#include "app/plugins.hpp"
#include "app/process_setup.hpp"
#include "app/restart.hpp"
#include "app/setup_hook.hpp"
#include "app/start_signal.hpp"
#include "app/webview_setup.hpp"
#include "shell/webview/sandbox_probe.hpp"
#include "shell/window/gui.hpp"
#include "shell/window/window.hpp"
#include "update/core/child_environment.hpp"
#include "update/core/http_client.hpp"

#include <gtk/gtk.h>

namespace vantaglide::app {
namespace {

struct Running {
  AppHandle app;
  shell::window::Gui gui;
  bool activated = false;
};

// The loop is ready: create the configured windows, then run the setup hook.
void on_activate(GApplication*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->activated) return;
  running->activated = true;
  const AppHandle& app = running->app;
  for (const config::WindowConfig& window : app->context->config.app.windows) {
    if (!window.create) continue;
    auto created = shell::window::create_window(
        running->gui, window, app->context->default_window_icon,
        [&app, &window](GtkWindow* gtk_window, GtkBox* box) {
          return create_window_webview(app, window, gtk_window, box);
        });
    if (!created) fatal_stop("Failed to create the window `" + window.label + "`: " + created.error());
  }
  if (auto setup = run_setup_hook(app); !setup) fatal_stop("Failed to setup app: " + setup.error());
}

}  // namespace

void run(int argc, char** argv) {
  // The process itself, and the key that page calls must carry.
  prepare_process();
  // After an update, the process that started this one waits for its report.
  // Read and cleared first, so that no program started later inherits it.
  arm_start_signal();
  // What this process changes of its environment below (the trust store,
  // a silent session bus) is its own: the programs it starts get the values
  // it started with.
  update::keep_start_environment();
  // The update check needs the trust-store variables set; setting them now,
  // before any other thread exists, keeps the change free of races.
  update::ensure_trust_store_environment();
  // In the AppImage, the host's input methods beside the bundle's; set
  // before the toolkit reads it and before other threads exist.
  add_host_input_methods();
  auto key = make_invoke_key();
  if (!key) fatal_stop(key.error());
  // Whether the web content sandbox works here is tried while the rest
  // starts; the web view collects the answer.
  shell::webview::start_sandbox_trial();

  // The configuration record, built on its own thread.
  std::shared_ptr<const config::Context> context = construct_context();

  // The toolkit.
  auto gui = shell::window::start_gui(context->config);
  if (!gui) fatal_stop(gui.error());

  // Application state, the plugins pages can call, the environment and the
  // update client.
  auto app = std::make_shared<AppState>();
  app->context = context;
  app->invoke_key = std::move(*key);
  app->gtk_app = gui->application;
  app->environment = capture_environment(argc, argv);
  if (auto registered = register_plugins(app); !registered) {
    fatal_stop("Failed to run the application: " + registered.error());
  }

  // The main loop; the windows and the setup hook come with "activate".
  Running running{app, *gui};
  g_signal_connect(gui->application, "activate", G_CALLBACK(on_activate), &running);
  g_application_run(G_APPLICATION(gui->application), 0, nullptr);

  // On the way out: exit cleanup, and a relaunch when a restart was requested.
  end_after_main_loop(*app);
}

}  // namespace vantaglide::app
