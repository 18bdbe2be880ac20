/*
 * Flattens the configured capabilities into two tables keyed by full command name, then decides
 * single calls by looking them up. Building walks each capability's permission ids through a
 * Resolver, which follows permission sets recursively and appends a grant for every command
 * reached. The check reads the finished tables only, so the manifests are not searched again for a
 * call.
 */
#include "shell/bridge/access.hpp"

#include "shell/bridge/names.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace vantaglide::shell::bridge {
namespace {

constexpr std::string_view kCorePrefix = "core:";

// "core:window:allow-title" -> ("core:window", "allow-title").
std::pair<std::string, std::string> split_permission(std::string_view id) {
  // The last colon is the separator because the manifest key may itself contain one; an id without
  // a colon gets an empty manifest key.
  auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return {"", std::string(id)};
  return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

// Works for one capability: it holds references to the configuration and the tables being filled,
// so it must not outlive either.
struct Resolver {
  const config::AccessControl& access;
  AccessTables& tables;
  const config::Capability& capability;
  std::set<std::string> seen;  // permission sets may name each other

  // Manifest "core:window" with command "title" is filed under "plugin:window|title", the spelling
  // access_refusal looks up.
  void add(const std::string& manifest_key, const std::string& command,
           std::map<std::string, std::vector<Grant>>& table) {
    std::string name =
        fmt::format("{}{}|{}", kPluginPrefix, plugin_name_of_manifest(manifest_key), command);
    table[name].push_back(Grant{capability.identifier, capability.windows});
  }

  void resolve(std::string_view id) {
    // Marking the id before following it ends cycles between sets, and keeps an id reached twice
    // from adding its grants twice. The set is new for each capability, so another capability can
    // still grant the same id.
    if (!seen.insert(std::string(id)).second) return;
    auto [manifest_key, local] = split_permission(id);
    auto manifest = access.manifests.find(manifest_key);
    if (manifest == access.manifests.end()) return;
    if (auto p = manifest->second.permissions.find(local); p != manifest->second.permissions.end()) {
      for (const auto& command : p->second.allow) add(manifest_key, command, tables.allowed);
      for (const auto& command : p->second.deny) add(manifest_key, command, tables.denied);
    }
    // Not an alternative to the lookup above: when a permission and a set share the local name,
    // both take effect.
    if (auto set = manifest->second.sets.find(local); set != manifest->second.sets.end()) {
      for (const auto& member : set->second.permissions) {
        // Members are either qualified ("core:path:default") or local to the set's manifest.
        resolve(member.find(':') == std::string::npos ? manifest_key + ":" + member : member);
      }
    }
  }
};

// Labels must be equal character for character; a pattern in the windows list would not be
// expanded.
bool grants_window(const std::vector<Grant>& grants, std::string_view window_label) {
  return std::ranges::any_of(grants, [&](const Grant& grant) {
    return std::ranges::find(grant.windows, window_label) != grant.windows.end();
  });
}

}  // namespace

std::string plugin_name_of_manifest(std::string_view manifest_key) {
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  return std::string(manifest_key);
}

AccessTables build_access_tables(const config::AccessControl& access) {
  AccessTables tables;
  for (const auto& capability : access.capabilities) {
    Resolver resolver{access, tables, capability, {}};
    for (const auto& permission : capability.permissions) resolver.resolve(permission);
  }
  return tables;
}

// Without an application manifest, the application's own commands are open to local pages; plugin
// commands always need a grant. A denial outweighs a grant: if "main" is listed under both tables
// for a command, the call is refused.
std::optional<std::string> access_refusal(const AccessTables& tables, std::string_view command,
                                          std::string_view window_label, OriginKind origin) {
  if (command == kChannelFetchCommand) return std::nullopt;
  bool plugin_command = command.starts_with(kPluginPrefix);
  if (!plugin_command && !tables.app_manifest && origin == OriginKind::Local) return std::nullopt;

  // The tables use the default string ordering, which cannot look up a string_view directly.
  std::string key(command);
  auto allowed = tables.allowed.find(key);
  auto denied = tables.denied.find(key);
  // Capabilities here only ever grant to local pages.
  bool granted = origin == OriginKind::Local && allowed != tables.allowed.end() &&
                 grants_window(allowed->second, window_label);
  bool refused = denied != tables.denied.end() && grants_window(denied->second, window_label);
  if (granted && !refused) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace vantaglide::shell::bridge
