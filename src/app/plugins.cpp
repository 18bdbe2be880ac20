#include "app/plugins.hpp"

#include "shell/bridge/page_bridge.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "update/core/settings.hpp"

namespace vantaglide::app {

std::expected<void, std::string> register_plugins(const AppHandle& app) {
  // The page-visible plugins, the shared channel store and the channel
  // plugin, with the transport script that carries this process's key.
  std::string transport = shell::bridge::compose_transport_script(app->invoke_key);
  auto bridge =
      shell::bridge::build_page_bridge(app->invoke_key, std::move(transport), *app->context);
  app->state.manage<shell::bridge::PageBridge>(std::move(*bridge));

  // The update client reads its `updater` entry; a bad entry stops start-up.
  auto updater = update::initialise_updater(app->context->config.plugins);
  if (!updater) return std::unexpected(updater.error());
  app->state.manage(std::move(*updater));
  return {};
}

}  // namespace vantaglide::app
