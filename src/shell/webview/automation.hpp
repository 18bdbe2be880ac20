// Whether this process lets a WebDriver session drive its web view.
#pragma once

#include <string_view>

namespace vantaglide::shell::webview {

inline constexpr const char* kAutomationVariable = "GLIDE_AUTOMATION";

// Only the exact value "true" turns automation on ("TRUE", "1" do not).
constexpr bool automation_requested(const char* value) {
  return value != nullptr && std::string_view(value) == "true";
}

}  // namespace vantaglide::shell::webview
