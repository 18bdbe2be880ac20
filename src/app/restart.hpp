// Ending the process: after the main loop, and after an update whose new
// version has started.
#pragma once

#include "app/app_state.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vantaglide::app {

// Who decides that the process ends: the main thread once its loop has
// ended, or the update task while it starts a new version. A relaunch that
// has begun is always carried to its end before the process ends (never
// cut off half-way, the new version unchecked and the old file not yet
// back); one asked for once the process is ending is refused, and the new
// version runs at the next launch.
class EndGate {
 public:
  // Update task: a new version is installed and about to start. True: the
  // process does not end until end_relaunch(). False: it is already ending.
  bool begin_relaunch();
  void end_relaunch();

  // Main thread, its loop ended: from now on begin_relaunch() refuses;
  // returns once no relaunch is under way. `between` runs after the loop is
  // marked as ended and before the wait (a test seam: the moment a relaunch
  // request could slip in).
  void close(const std::function<void()>& between = {});

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  bool closed_ = false;
  bool relaunching_ = false;
};

// The gate of this process.
EndGate& end_gate();

// Update task, its new version started: asks the main loop to end and parks
// the calling thread for good; the main thread ends the process (status 0).
[[noreturn]] void end_after_update(const AppHandle& app);

// Called by the main thread when the main loop has ended: waits for a
// relaunch under way, runs the exit cleanup and ends the process with
// status 0.
[[noreturn]] void end_after_main_loop(AppState& app);

}  // namespace vantaglide::app
