// The updater settings (the `updater` entry of the configuration's plugin
// section), their validation, and the updater state registered at start.
#pragma once

#include "update/core/error.hpp"
#include "update/core/headers.hpp"
#include "update/core/url.hpp"
#include "update/core/version.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantaglide::update {

struct Manifest;

enum class InstallMode { BasicUi, Quiet, Passive };

// Windows-only installer options; read and carried along, unused on Linux.
struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;

  friend bool operator==(const WindowsSettings&, const WindowsSettings&) = default;
};

struct UpdaterSettings {
  std::vector<Url> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::optional<WindowsSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  // Carried only: certificates and host names are always verified.
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;

  friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// Reads the settings object. Unknown keys are ignored, kebab-case aliases
// accepted (`install-mode`), `null` windows means absent. Failures carry
// ErrorKind::Manifest with messages such as "missing field `pubkey`",
// "duplicate field `installMode`", or the URL parser's message for an
// endpoint that is not an absolute URL.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value);

// Every endpoint must be https unless dangerousInsecureTransportProtocol is
// set: ErrorKind::InsecureTransport otherwise.
Result<void> validate_updater_settings(const UpdaterSettings& settings);

// Replaces the default newer-than rule: (current version, manifest) -> newer?
using VersionComparator = std::function<bool(const Version&, const Manifest&)>;

struct UpdaterState {
  UpdaterSettings settings;
  std::optional<std::string> target;  // target key override
  Headers headers;                    // extra request headers
  VersionComparator version_comparator;  // empty: default rule
};

// Start-up initialisation of the update client: reads and validates the
// `updater` entry of `plugins` and makes the updater state. On failure the
// text is the plugin-configuration error the program stops with:
// "error deserializing 'plugins.updater' within your config file: <message>".
std::expected<UpdaterState, std::string> initialise_updater(
    const std::map<std::string, nlohmann::ordered_json>& plugins);

// "error deserializing 'plugins.updater' within your config file: " + message
std::string plugin_configuration_error(const Error& error);

}  // namespace vantaglide::update
