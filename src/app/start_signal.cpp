/*
 * Holds the report descriptor and the progress flags; each of the two notes sets its flag and then
 * tries to send, so they may come in either order.
 */
#include "app/start_signal.hpp"

#include "update/relaunch/start_report.hpp"

namespace vantaglide::app {
namespace {

// Main thread only, once armed.
std::optional<int> report_fd;
StartProgress progress;

void send_when_ready() {
  // The descriptor is tested first, so a process without one never marks its report as sent.
  if (!report_fd || !progress.take_ready()) return;
  update::send_start_report(*report_fd);
  report_fd.reset();
}

}  // namespace

void arm_start_signal() { report_fd = update::take_start_report(); }

void note_window_mapped() {
  progress.window_mapped = true;
  send_when_ready();
}

void note_start_page_loaded() {
  progress.start_page_loaded = true;
  send_when_ready();
}

}  // namespace vantaglide::app
