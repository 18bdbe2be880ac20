#pragma once

#include "app/app_state.hpp"

namespace vantaglide::app {

// Releases the native objects pages created and refer to by number: the
// application's table, then each window's, then each web view's. Pages are
// granted no command here, so the tables stay empty.
void exit_cleanup(AppState& app);

}  // namespace vantaglide::app
