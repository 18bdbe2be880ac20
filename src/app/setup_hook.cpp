#include "app/setup_hook.hpp"

#include "app/fatal.hpp"
#include "app/update_task.hpp"
#include "app/webview_setup.hpp"
#include "shell/window/window.hpp"

#include <fmt/format.h>

namespace vantaglide::app {

std::string handoff_script(std::string_view hosted_address) {
  // The build refuses addresses with a quote or a backslash, so inserting
  // the address as it is cannot break out of the string.
  return fmt::format("window.location.replace('{}');", hosted_address);
}

std::expected<void, std::string> run_setup_hook(const AppHandle& app) {
  if (!shell::window::find_window("main")) fatal_stop("the `main` window does not exist");
  if (auto queued = evaluate_script(app, "main", handoff_script(config::hosted_app_url())); !queued) {
    return std::unexpected(queued.error());
  }
  start_update_task(app);
  return {};
}

}  // namespace vantaglide::app
