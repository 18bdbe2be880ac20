// The relaunched program's report that it started (after an update the old
// process waits for it before it ends, see update/relaunch/start_check.hpp):
// sent once the first window is mapped and its start page has loaded.
#pragma once

#include <optional>

namespace vantaglide::app {

// What the report waits for. Pure logic.
struct StartProgress {
  bool window_mapped = false;
  bool start_page_loaded = false;
  bool sent = false;

  // True exactly once: when both have happened and nothing was sent yet.
  bool take_ready() {
    if (sent || !window_mapped || !start_page_loaded) return false;
    sent = true;
    return true;
  }
};

// Takes the report descriptor from the environment (before other threads
// exist). A program started by a person has none and never reports.
void arm_start_signal();

// Main thread. The report goes out when the second of the two has happened.
void note_window_mapped();
void note_start_page_loaded();

}  // namespace vantaglide::app
