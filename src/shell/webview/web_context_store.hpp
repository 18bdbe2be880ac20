// One WebKit web context per data directory, shared by the web views that
// use that directory. Process-wide, behind a mutex.
#pragma once

#include "shell/gobject_ptr.hpp"

#include <expected>
#include <filesystem>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantaglide::shell::webview {

struct WebContextEntry {
  GObjectPtr<WebKitWebContext> context;
  bool automation = false;  // whether a WebDriver session may drive it
};

// The context for `directory`, created on first use with its website data
// manager (data and cache in the directory, cookies in its text file
// "cookies"). Automation is allowed only on the first context of the
// process and only when `automation_requested`. Records `label` as a user.
// GUI thread.
WebContextEntry web_context_for(const std::filesystem::path& directory, const std::string& label,
                                bool automation_requested);

}  // namespace vantaglide::shell::webview
