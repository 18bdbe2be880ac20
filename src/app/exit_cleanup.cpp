/*
 * Drops the tables' shared references; an object still held elsewhere outlives this call.
 */
#include "app/exit_cleanup.hpp"

namespace vantaglide::app {

void exit_cleanup(AppState& app) {
  app.resources.clear();
}

}  // namespace vantaglide::app
