// The background update task: check, download, install, start the new
// version and wait until it reports that it started; on any failure one
// "updater: <message>" line on standard error.
#include "app/update_task.hpp"

#include "app/lower_priority.hpp"
#include "app/restart.hpp"
#include "shell/main_thread.hpp"
#include "shell/task_runtime.hpp"
#include "update/check/check.hpp"
#include "update/core/desktop_proxy_lookup.hpp"
#include "update/core/package_kind.hpp"
#include "update/core/settings.hpp"
#include "update/core/updater.hpp"
#include "update/download/download.hpp"
#include "update/install/appimage.hpp"
#include "update/install/install.hpp"
#include "update/relaunch/relaunch.hpp"
#include "update/relaunch/start_check.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace vantaglide::app {
namespace {

// Hides or shows every window of the application. Main thread.
void set_windows_visible(const AppHandle& app, bool visible) {
  shell::post_to_main([app, visible] {
    if (!app->gtk_app) return;
    for (GList* item = gtk_application_get_windows(app->gtk_app); item; item = item->next) {
      GtkWidget* window = GTK_WIDGET(item->data);
      if (visible) {
        gtk_widget_show(window);
      } else {
        gtk_widget_hide(window);
      }
    }
  });
}

// Starts the installed version with this window hidden and waits for its
// report. Started: this process ends (status 0). Otherwise the new process
// is ended, an AppImage's old file put back, the window shown again, and the
// line to print returned.
std::optional<std::string> start_new_version(const AppHandle& app, const std::string& version,
                                             const std::optional<std::string>& appimage,
                                             update::KeptAppImage& kept) {
  // The window was closed meanwhile: the process is ending, and the new
  // version runs at the next launch.
  if (!end_gate().begin_relaunch()) return std::nullopt;

  auto program = update::relaunch_program(appimage, update::running_executable());
  if (!program) {
    // Nothing known to start (as before the start check): end as after an update.
    kept.drop();
    end_gate().end_relaunch();
    end_after_update(app);
  }

  set_windows_visible(app, false);
  std::string reason;
  auto started = update::start_with_report(update::relaunch_command(*program, app->environment.args));
  if (started) {
    const auto outcome = update::wait_for_start(*started, update::kStartReportBound);
    if (outcome.started()) {
      kept.drop();
      end_gate().end_relaunch();
      end_after_update(app);
    }
    update::end_started_program(*started);
    reason = update::start_failure_reason(outcome, update::kStartReportBound);
  } else {
    reason = "it could not be started: " + started.error().message;
  }

  std::string line = fmt::format("version {} did not start ({}); ", version, reason);
  if (kept) {
    if (auto restored = kept.restore(); restored) {
      line += "the previous version is back in place";
    } else {
      line += fmt::format("the previous version could not be put back ({}); it is kept as {}",
                          restored.error().message, kept.backup_file().string());
    }
  } else {
    // A package cannot be reinstalled without its file: this copy stays open.
    line += "this copy keeps running";
  }
  set_windows_visible(app, true);
  return line;
}

// Returns the message to report, or nothing when the task ends quietly (no
// update). A new version that starts does not return: the program ends.
std::optional<std::string> run_update(const AppHandle& app) {
  auto state = app->state.try_get<update::UpdaterState>();
  if (!state) return std::nullopt;  // the update client registers it before the setup hook

  // Resolved now, before an update can replace the file it names.
  update::running_executable();
  const auto kind = update::package_kind();
  const auto appimage = update::own_appimage(kind, app->environment.appimage);

  const auto& package = app->context->package_info;
  std::optional<std::filesystem::path> appimage_path;
  if (appimage) appimage_path = *appimage;
  auto updater = update::build_updater(
      update::make_updater_builder(*state, package.name, package.version, std::move(appimage_path)));
  if (!updater) return updater.error().message;

  // The check runs while the window starts: at a lower priority it gives
  // way to the engine's threads on a busy processor, and still connects at
  // once. The desktop's proxy resolver is made before, at this thread's
  // priority: the threads it starts serve the whole process.
  update::load_desktop_proxy_resolver();
  auto record = run_at_lower_priority([&] {
    // Named, so that a person (or a test) looking at the threads can tell it.
    pthread_setname_np(pthread_self(), "update-check");
    return update::check(*updater);
  });
  if (!record) return record.error().message;
  if (!*record) return std::nullopt;

  // An AppImage's old file is kept until the new version has started.
  update::KeptAppImage kept;
  const auto& update_record = **record;
  auto installed = update::download_and_install(
      update_record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {},
      [&](std::span<const std::uint8_t> bytes) {
        return update::install(bytes, kind, update_record.install_path, &kept);
      });
  if (!installed) return installed.error().message;

  return start_new_version(app, update_record.version, appimage, kept);
}

// The line's message for an exception that escaped the update.
std::string escaped_exception_message(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::bad_alloc&) {
    return "not enough memory for the update";
  } catch (const std::exception& error) {
    return fmt::format("the update stopped: {}", error.what());
  } catch (...) {
    return "the update stopped on an unknown error";
  }
}

}  // namespace

void run_update_task(const AppHandle& app, const UpdateBody& body) {
  std::optional<std::string> message;
  try {
    message = body(app);
  } catch (...) {
    // Unwound, the update has let go of what it held (a package of up to
    // half the available memory): the line can be made.
    message = escaped_exception_message(std::current_exception());
    // The new version may have been about to start, this window hidden.
    set_windows_visible(app, true);
  }
  if (message) {
    // One write, so that the line never interleaves with other output.
    std::string line = fmt::format("updater: {}\n", *message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // A failed start is settled once its line is out: only then may a main
  // loop that ended meanwhile end the process.
  end_gate().end_relaunch();
}

void start_update_task(AppHandle app) {
  // The task blocks its thread through the whole check, download, install
  // and start check; on a thread of its own it never holds up the asset
  // lookups.
  shell::spawn_blocking_task([app = std::move(app)] { run_update_task(app, run_update); });
}

}  // namespace vantaglide::app
