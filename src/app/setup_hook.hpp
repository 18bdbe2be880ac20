#pragma once

#include "app/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vantaglide::app {

// "window.location.replace('<address>');"
std::string handoff_script(std::string_view hosted_address);

// Runs once on the main thread after the windows exist: hands the `main`
// web view over to the hosted application and starts the update task.
std::expected<void, std::string> run_setup_hook(const AppHandle& app);

}  // namespace vantaglide::app
