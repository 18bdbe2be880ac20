#include "app/plugins.hpp"

namespace vantaglide::app {

std::expected<void, std::string> register_plugins(const AppHandle&) {
  return {};
}

void finish_exit(AppState&) {}

}  // namespace vantaglide::app
