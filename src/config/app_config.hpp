// The compiled-in configuration record: built once at start, read-only after.
#pragma once

#include "config/access_control.hpp"
#include "config/asset_table.hpp"
#include "config/package_info.hpp"
#include "config/security_config.hpp"
#include "config/window_config.hpp"
#include "config/window_icon.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantaglide::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  bool tray_icon = false;
  bool macos_private_api = false;
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
};

struct BuildSection {
  std::string frontend_dist;
};

struct BundleSection {
  std::vector<std::string> icons;
  std::string rpm_release;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  struct Point { int x; int y; };
  struct Size { int width; int height; };
  Size dmg_window;
  Point dmg_app_position;
  Point dmg_applications_link_position;
};

struct AppConfig {
  Identity identity;
  AppSection app;
  SecurityConfig security;
  BuildSection build;
  BundleSection bundle;
  // Plugin name -> its JSON configuration, e.g. "updater".
  std::map<std::string, nlohmann::ordered_json> plugins;
};

// Everything that is fixed at build time, as one record.
struct Context {
  AppConfig config;
  AssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  AccessControl access_control;
};

// Assembles the record. Fails only if the version text does not parse.
std::expected<Context, std::string> build_context();

// The hosted application address the setup hook hands over to.
std::string_view hosted_app_url();

}  // namespace vantaglide::config
