// Which commands a page may call: the allowed and denied tables built from
// the configuration's capabilities, and the check every call passes.
#pragma once

#include "config/access_control.hpp"
#include "shell/bridge/origin.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::shell::bridge {

// One capability's grant of a command to some windows (local pages only:
// capabilities here carry no remote origins).
struct Grant {
  std::string capability;
  std::vector<std::string> windows;
};

struct AccessTables {
  // Command name as pages write it ("plugin:window|title") -> grants.
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  // Whether the application has an access manifest for its own commands.
  bool app_manifest = false;
};

// Resolves every capability's permissions and permission sets against the
// plugin manifests. Unknown permission names grant nothing.
AccessTables build_access_tables(const config::AccessControl& access);

// "core:window" -> "window"; other plugin keys are their own name.
std::string plugin_name_of_manifest(std::string_view manifest_key);

// The refusal text when the call may not go on, nullopt when it may.
std::optional<std::string> access_refusal(const AccessTables& tables, std::string_view command,
                                          std::string_view window_label, OriginKind origin);

}  // namespace vantaglide::shell::bridge
