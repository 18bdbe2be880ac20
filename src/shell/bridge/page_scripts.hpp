// The scripts every page receives at document start, main frame only, in
// the order they are installed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantaglide::shell::bridge {

// Replaces every __TEMPLATE_<name>__ with its value; fails when a
// placeholder is left without a value.
std::expected<std::string, std::string> fill_template(
    std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

// The transport script with the message-processing function, the operating
// system's name, the channel-fetch command and the invoke key filled in.
// Made once per process.
std::string compose_transport_script(std::string_view invoke_key);

struct PageScriptSettings {
  std::string window_label = "main";
  std::string webview_label = "main";
  bool freeze_prototype = false;
};

// Message port, namespace, transport, metadata, main script, then the
// plugins' scripts in plugin order.
std::vector<std::string> initialization_scripts(const std::string& transport_script,
                                                const PageScriptSettings& settings,
                                                const std::vector<std::string>& plugin_scripts);

// Scripts of the built-in plugins that have one.
std::string path_plugin_script();
std::string event_plugin_script();
std::string window_plugin_script();

}  // namespace vantaglide::shell::bridge
