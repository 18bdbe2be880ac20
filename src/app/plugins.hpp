// What the application registers while it is built: the page-visible
// plugins, the shared stores, the channel plugin and the update client.
#pragma once

#include "app/app_state.hpp"

#include <expected>
#include <string>

namespace vantaglide::app {

// Registers everything and initialises the update client from the
// configuration's `updater` entry. The error is the reason start-up fails.
std::expected<void, std::string> register_plugins(const AppHandle& app);

}  // namespace vantaglide::app
