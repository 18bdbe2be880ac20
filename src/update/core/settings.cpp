/*
 * Turns the `updater` JSON section into a checked updater state. initialise_updater looks the
 * section up, read_updater_settings walks its keys and hands each value to a typed reader, and
 * validate_updater_settings then checks the endpoint schemes. Keys pass through canonical_key
 * first, so both spellings of a field share one branch and one duplicate check. The first failure
 * stops the work and travels up as an Error, which the outermost call turns into text with the
 * configuration prefix.
 */
#include "update/core/settings.hpp"

#include "update/core/json_fields.hpp"

#include <set>

namespace vantaglide::update {
namespace {

using Json = nlohmann::ordered_json;

std::unexpected<Error> settings_error(std::string message) {
  return fail(ErrorKind::Settings, std::move(message));
}

// Canonical field name for a key or its kebab-case alias; empty if unknown.
std::string_view canonical_key(std::string_view key) {
  // Both spellings map to one name, so `installMode` next to `install-mode` counts as a duplicate.
  // The returned views point into this static table, not into the JSON key, so they stay valid in
  // the callers' `seen` sets.
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"endpoints", "endpoints"},
      {"pubkey", "pubkey"},
      {"windows", "windows"},
      {"dangerousInsecureTransportProtocol", "dangerousInsecureTransportProtocol"},
      {"dangerous-insecure-transport-protocol", "dangerousInsecureTransportProtocol"},
      {"dangerousAcceptInvalidCerts", "dangerousAcceptInvalidCerts"},
      {"dangerous-accept-invalid-certs", "dangerousAcceptInvalidCerts"},
      {"dangerousAcceptInvalidHostnames", "dangerousAcceptInvalidHostnames"},
      {"dangerous-accept-invalid-hostnames", "dangerousAcceptInvalidHostnames"},
      {"installMode", "installMode"},
      {"install-mode", "installMode"},
      {"installerArgs", "installerArgs"},
      {"installer-args", "installerArgs"},
  };
  for (const auto& [alias, name] : kKeys) {
    if (alias == key) return name;
  }
  return {};
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return settings_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::vector<std::string>> read_strings(const Json& value) {
  if (!value.is_array()) return settings_error(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    // One item of another type fails the whole list; nothing is skipped.
    if (!item.is_string()) return settings_error(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<Url>> read_endpoints(const Json& value) {
  auto texts = read_strings(value);
  if (!texts) return std::unexpected(texts.error());
  std::vector<Url> endpoints;
  for (const auto& text : *texts) {
    auto url = parse_url(text);
    // Only the parser's message is kept; the kind becomes Settings, like the other failures here.
    if (!url) return settings_error(url.error().message);
    endpoints.push_back(std::move(*url));
  }
  return endpoints;
}

Result<InstallMode> read_install_mode(const Json& value) {
  if (!value.is_string()) return settings_error(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  // The match is exact, so `Quiet` ends in the unknown-variant error.
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return settings_error(
      fmt::format("unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`", text));
}

Result<std::optional<WindowsSettings>> read_windows(const Json& value) {
  // `null` gives an empty optional, while `{}` gives a present WindowsSettings with Passive mode
  // and no arguments.
  if (value.is_null()) return std::optional<WindowsSettings>();
  if (!value.is_object()) return settings_error(invalid_type(value, "a map"));
  WindowsSettings windows;
  std::set<std::string_view> seen;
  for (const auto& [key, item] : value.items()) {
    std::string_view name = canonical_key(key);
    // The key table also holds the top-level names, so `pubkey` inside this map is skipped like an
    // unknown key.
    if (name != "installMode" && name != "installerArgs") continue;
    if (!seen.insert(name).second) return settings_error(duplicate_field(name));
    if (name == "installMode") {
      auto mode = read_install_mode(item);
      if (!mode) return std::unexpected(mode.error());
      windows.install_mode = *mode;
    } else {
      auto args = read_strings(item);
      if (!args) return std::unexpected(args.error());
      windows.installer_args = std::move(*args);
    }
  }
  return windows;
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return settings_error(invalid_type(value, "a map"));
  UpdaterSettings settings;
  std::set<std::string_view> seen;
  bool has_pubkey = false;
  for (const auto& [key, item] : value.items()) {
    std::string_view name = canonical_key(key);
    // The two installer names count only inside `windows`. Without this filter they would fall
    // into the boolean branch at the end of the chain.
    if (name.empty() || name == "installMode" || name == "installerArgs") continue;
    if (!seen.insert(name).second) return settings_error(duplicate_field(name));

    if (name == "endpoints") {
      auto endpoints = read_endpoints(item);
      if (!endpoints) return std::unexpected(endpoints.error());
      settings.endpoints = std::move(*endpoints);
    } else if (name == "pubkey") {
      if (!item.is_string()) return settings_error(invalid_type(item, "a string"));
      settings.pubkey = item.get<std::string>();
      has_pubkey = true;
    } else if (name == "windows") {
      auto windows = read_windows(item);
      if (!windows) return std::unexpected(windows.error());
      settings.windows = std::move(*windows);
    } else {
      // After the filter above only the three flags get here. A new name in kKeys needs its own
      // branch, or it would be read as the host-name flag.
      auto flag = read_bool(item);
      if (!flag) return std::unexpected(flag.error());
      if (name == "dangerousInsecureTransportProtocol") {
        settings.dangerous_insecure_transport_protocol = *flag;
      } else if (name == "dangerousAcceptInvalidCerts") {
        settings.dangerous_accept_invalid_certs = *flag;
      } else {
        settings.dangerous_accept_invalid_hostnames = *flag;
      }
    }
  }
  // This tests presence, not content: an empty string passes. Missing `endpoints` is accepted here
  // and leaves the list empty, which build_updater reports unless the builder brings its own list.
  if (!has_pubkey) return settings_error(missing_field("pubkey"));
  return settings;
}

Result<void> validate_updater_settings(const UpdaterSettings& settings) {
  if (settings.dangerous_insecure_transport_protocol) return {};
  for (const auto& endpoint : settings.endpoints) {
    if (endpoint.scheme != "https") {
      return fail(ErrorKind::InsecureTransport,
                  "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return {};
}

std::string plugin_configuration_error(const Error& error) {
  return "error deserializing 'plugins.updater' within your config file: " + error.message;
}

std::expected<UpdaterState, std::string> initialise_updater(
    const std::map<std::string, nlohmann::ordered_json>& plugins) {
  auto entry = plugins.find("updater");
  // A missing entry becomes JSON null, which read_updater_settings rejects as not being a map.
  // Leaving the section out is therefore a start-up error.
  const nlohmann::ordered_json section = entry == plugins.end() ? nlohmann::ordered_json() : entry->second;
  auto settings = read_updater_settings(section);
  if (!settings) return std::unexpected(plugin_configuration_error(settings.error()));
  if (auto valid = validate_updater_settings(*settings); !valid) {
    return std::unexpected(plugin_configuration_error(valid.error()));
  }
  UpdaterState state;
  // The target, headers and comparator keep their empty defaults.
  state.settings = std::move(*settings);
  return state;
}

}  // namespace vantaglide::update
