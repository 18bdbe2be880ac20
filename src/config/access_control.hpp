// Permission manifests of the plugins pages could address. Without a
// capability they grant nothing: the allowed and denied command tables the
// bridge consults stay empty.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantaglide::config {

struct Permission {
  std::string identifier;              // "allow-set-size"
  std::vector<std::string> allow;      // commands allowed, e.g. "set_size"
  std::vector<std::string> deny;       // commands denied
};

struct PermissionSet {
  std::string identifier;              // "default"
  std::vector<std::string> permissions;
};

struct Manifest {
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct AccessControl {
  std::map<std::string, Manifest> manifests;  // keyed by plugin key ("core:window")
  std::vector<Capability> capabilities;       // none in this program
};

// "set_size" -> "set-size"
std::string kebab_case(std::string_view command);

// The commands of each plugin that has a manifest, keyed by plugin key.
const std::map<std::string, std::vector<std::string>>& plugin_commands();

AccessControl build_access_control();

}  // namespace vantaglide::config
