// The seam between the window and its web view: window creation calls
// create_window_webview as its last step; the setup hook evaluates scripts
// through evaluate_script.
#pragma once

#include "app/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

typedef struct _GtkBox GtkBox;
typedef struct _GtkWindow GtkWindow;

namespace vantaglide::app {

// Creates the web view of `window` inside its vertical box. Main thread.
std::expected<void, std::string> create_window_webview(const AppHandle& app,
                                                       const config::WindowConfig& window,
                                                       GtkWindow* gtk_window, GtkBox* box);

// Runs `script` in the main frame of the web view labelled `label`, or
// queues it until that web view's first load commits. Main thread.
std::expected<void, std::string> evaluate_script(const AppHandle& app, std::string_view label,
                                                 std::string script);

}  // namespace vantaglide::app
