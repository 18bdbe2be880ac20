/*
 * Builds the bridge once and then routes calls through it. A call passes the key check, then the
 * access tables for its origin and window, and only then reaches a plugin or the application's
 * handler, which answers through the resolver. A wrong key ends the call without an answer, while
 * an access refusal still counts as dispatched because the page gets a reply.
 */
#include "shell/bridge/page_bridge.hpp"

#include "shell/assets/uri_path.hpp"
#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/names.hpp"

#include <fmt/format.h>

namespace vantaglide::shell::bridge {
namespace {

InvokeResponse not_found(std::string_view command) {
  return reject(fmt::format("Command {} not found", command));
}

// Sends the call to its plugin ("plugin:<name>|<command>") or to the
// application's handler.
void dispatch(const PageBridge& bridge, const Invocation& call, const Resolver& resolve) {
  std::string_view command = call.command;
  if (!command.starts_with(kPluginPrefix)) {
    // A handler returns false only if it has not answered; resolving first and then returning
    // false would answer the call twice.
    if (!bridge.app_commands(call, resolve)) resolve(not_found(call.command));
    return;
  }
  command.remove_prefix(kPluginPrefix.size());
  // "plugin:path|join" splits into plugin "path" and command "join". Only the first bar counts, so
  // a later one stays part of the command.
  auto bar = command.find('|');
  if (bar == std::string_view::npos) return resolve(not_found(call.command));
  auto handler = bridge.plugins->find(command.substr(0, bar));
  if (!handler) return resolve(reject(fmt::format("plugin {} not found", command.substr(0, bar))));
  if (!(*handler)(call, command.substr(bar + 1), resolve)) resolve(not_found(call.command));
}

}  // namespace

bool no_app_commands(const Invocation&, const Resolver&) { return false; }

std::shared_ptr<PageBridge> build_page_bridge(std::string invoke_key, std::string transport_script,
                                              const config::Context& context) {
  auto bridge = std::make_shared<PageBridge>();
  bridge->invoke_key = std::move(invoke_key);
  bridge->transport_script = std::move(transport_script);
  bridge->access = build_access_tables(context.access_control);
  // Pages under the asset scheme are the program's own (local) pages.
  bridge->origin_rule = OriginRule{std::string(kAssetBaseUrl), {}};
  bridge->script_settings.freeze_prototype = context.config.security.freeze_prototype;
  for (auto& plugin : builtin_plugins()) bridge->plugins->add(std::move(plugin));
  bridge->channels = std::make_shared<ChannelDataStore>();
  // The bridge and the plugin's handler share this one store, so data put through the bridge is
  // what a fetch finds.
  bridge->plugins->add(channel_plugin(bridge->channels));
  return bridge;
}

std::vector<std::string> page_scripts_for(const PageBridge& bridge, std::string_view label) {
  // Works on a copy: the bridge is shared by all web views, and the labels belong to one.
  PageScriptSettings settings = bridge.script_settings;
  settings.window_label = label;
  settings.webview_label = label;
  return initialization_scripts(bridge.transport_script, settings, bridge.plugins->init_scripts());
}

CallOutcome handle_call(const PageBridge& bridge, const Invocation& call,
                        std::string_view window_label, Resolver resolve) {
  if (!invoke_key_matches(bridge.invoke_key, call.invoke_key)) return CallOutcome::DroppedWrongKey;
  OriginKind origin = classify_origin(bridge.origin_rule, call.url);
  if (auto refusal = access_refusal(bridge.access, call.command, window_label, origin)) {
    resolve(reject(std::move(*refusal)));
    return CallOutcome::Dispatched;
  }
  dispatch(bridge, call, resolve);
  return CallOutcome::Dispatched;
}

}  // namespace vantaglide::shell::bridge
