// The background update task: check, download, install, restart; on any
// failure one "updater: <message>" line on standard error.
#include "app/update_task.hpp"

#include "app/lower_priority.hpp"
#include "app/restart.hpp"
#include "shell/task_runtime.hpp"
#include "update/check/check.hpp"
#include "update/download/download.hpp"
#include "update/relaunch/relaunch.hpp"
#include "update/core/settings.hpp"
#include "update/core/updater.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

namespace vantaglide::app {
namespace {

// Returns the error to report, or nothing when the task ends quietly (no
// update). A successful install does not return: the program restarts.
std::optional<update::Error> run_update(const AppHandle& app) {
  auto state = app->state.try_get<update::UpdaterState>();
  if (!state) return std::nullopt;  // the update client registers it before the setup hook

  // Resolved now, before an update can replace the file it names.
  update::running_executable();

  const auto& package = app->context->package_info;
  std::optional<std::filesystem::path> appimage;
  if (app->environment.appimage) appimage = *app->environment.appimage;
  auto updater = update::build_updater(
      update::make_updater_builder(*state, package.name, package.version, std::move(appimage)));
  if (!updater) return updater.error();

  // The check runs while the window starts: at a lower priority it gives
  // way to the engine's threads on a busy processor, and still connects at
  // once.
  auto record = run_at_lower_priority([&] { return update::check(*updater); });
  if (!record) return record.error();
  if (!*record) return std::nullopt;

  auto installed = update::download_and_install(
      **record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return installed.error();

  request_restart(app);
}

void run_update_task(const AppHandle& app) {
  if (auto error = run_update(app)) {
    // One write, so that the line never interleaves with other output.
    std::string line = fmt::format("updater: {}\n", error->message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void start_update_task(AppHandle app) {
  // The task blocks its thread through the whole check, download and
  // install; on a thread of its own it never holds up the asset lookups.
  shell::spawn_blocking_task([app = std::move(app)] { run_update_task(app); });
}

}  // namespace vantaglide::app
