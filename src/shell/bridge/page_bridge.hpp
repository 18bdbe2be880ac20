// The native side of the page bridge as one value, built once at start:
// the invoke key, the access tables, the plugin registry, the channel data
// store and the application's command handler. Read-only after start
// except for the registry and the store, which have their own mutexes.
#pragma once

#include "config/app_config.hpp"
#include "shell/bridge/access.hpp"
#include "shell/bridge/invocation.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "shell/bridge/plugins.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// The application's own commands; returns whether it knew the command.
using AppCommandHandler = std::function<bool(const Invocation& call, const Resolver& resolve)>;

// This program defines no application command.
bool no_app_commands(const Invocation& call, const Resolver& resolve);

struct PageBridge {
  std::string invoke_key;
  std::string transport_script;
  AccessTables access;
  OriginRule origin_rule;
  PageScriptSettings script_settings;
  std::shared_ptr<PluginRegistry> plugins = std::make_shared<PluginRegistry>();
  std::shared_ptr<ChannelDataStore> channels;
  AppCommandHandler app_commands = no_app_commands;
};

// Registers the built-in plugins (path, event, window, webview, app,
// resources, image, menu), the shared channel data store and the channel
// plugin, in that order, with the access tables of `context`.
std::shared_ptr<PageBridge> build_page_bridge(std::string invoke_key, std::string transport_script,
                                              const config::Context& context);

// The scripts a web view labelled `label` installs for every page.
std::vector<std::string> page_scripts_for(const PageBridge& bridge, std::string_view label);

enum class CallOutcome { Dispatched, DroppedWrongKey };

// Checks a call's key, its origin against the access tables, and hands it
// to its plugin or the application. `resolve` is called exactly once unless
// the call is dropped.
CallOutcome handle_call(const PageBridge& bridge, const Invocation& call,
                        std::string_view window_label, Resolver resolve);

}  // namespace vantaglide::shell::bridge
