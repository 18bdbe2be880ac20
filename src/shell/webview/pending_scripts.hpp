// Scripts handed to a web view before its first page has committed wait
// here; from the first commit on, scripts run at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantaglide::shell::webview {

class PendingScripts {
 public:
  // Keeps `script` while the queue exists and returns true; returns false
  // (the caller runs it now) once the queue is gone.
  bool hold(std::string& script) {
    if (!queue_) return false;
    queue_->push_back(std::move(script));
    return true;
  }
  // Takes the queue away for good and returns what it held, in order.
  std::vector<std::string> release() {
    std::vector<std::string> scripts = queue_ ? std::move(*queue_) : std::vector<std::string>{};
    queue_.reset();
    return scripts;
  }
  bool open() const { return queue_.has_value(); }

 private:
  std::optional<std::vector<std::string>> queue_{std::in_place};
};

}  // namespace vantaglide::shell::webview
