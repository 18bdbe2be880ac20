/*
 * Assembles the compiled-in configuration from the build settings and literals. build_context
 * parses the version before anything else, then fills one Context in place, with main_window and
 * updater_plugin supplying two nested parts; embedded assets, icon, package info and access
 * control come last.
 */
#include "config/app_config.hpp"

#include "build_settings.hpp"

namespace vantaglide::config {
namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.title = "Vantaglide";
  return w;
}

nlohmann::ordered_json updater_plugin() {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(build::kUpdateEndpoint)});
  updater["pubkey"] = std::string(build::kUpdaterPubkey);
  // The double braces make an object with one key; a single pair would make an array of two
  // strings.
  updater["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
  return updater;
}

}  // namespace

std::string_view hosted_app_url() { return build::kAppUrl; }

std::expected<Context, std::string> build_context() {
  // The version is kept twice, as text in the identity and parsed in the package info; both come
  // from this constant.
  auto version = update::parse_version(build::kVersion);
  if (!version) return std::unexpected("invalid package version: " + version.error());

  Context context;
  AppConfig& c = context.config;
  c.identity = Identity{"Vantaglide", std::string(build::kVersion), "ai.vantaglide.desktop", std::nullopt};
  c.app.windows.push_back(main_window());
  c.build.frontend_dist = "../src";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.bundle.rpm_release = "1";
  c.bundle.macos_minimum_system_version = "10.13";
  c.bundle.ios_minimum_system_version = "14.0";
  c.bundle.dmg_window = {660, 400};
  // In the 660-wide window both positions lie 150 from the middle: 330 - 150 = 180 and 330 + 150 =
  // 480.
  c.bundle.dmg_app_position = {180, 170};
  c.bundle.dmg_applications_link_position = {480, 170};
  c.plugins.emplace("updater", updater_plugin());

  context.assets = embedded_assets();
  context.default_window_icon = default_window_icon();
  context.package_info = PackageInfo{"Vantaglide", *version, "Vantaglide",
                                     "Vantaglide desktop application", "vantaglide"};
  context.access_control = build_access_control();
  return context;
}

}  // namespace vantaglide::config
