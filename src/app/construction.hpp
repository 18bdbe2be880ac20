#pragma once

#include "config/app_config.hpp"

#include <memory>

namespace vantaglide::app {

// Builds the configuration record on its own thread with an 8 MiB stack
// and waits for it; any failure is a fatal stop.
std::shared_ptr<const config::Context> construct_context();

}  // namespace vantaglide::app
