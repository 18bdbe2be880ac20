// The plugins pages address by name, and the channel data they pull.
#pragma once

#include "shell/bridge/invocation.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::shell::bridge {

// Takes a call and the command name within the plugin; returns whether it
// knew the command (and then calls the resolver exactly once).
using CommandHandler =
    std::function<bool(const Invocation& call, std::string_view command, const Resolver& resolve)>;

struct Plugin {
  std::string name;
  std::optional<std::string> init_script;  // run in every page, in plugin order
  CommandHandler handler;
};

class PluginRegistry {
 public:
  void add(Plugin plugin);
  // The handler of the plugin named `name`, if one is registered.
  std::optional<CommandHandler> find(std::string_view name) const;
  std::vector<std::string> init_scripts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Plugin> plugins_;
};

// Data a native channel leaves for the page to fetch, by channel id.
class ChannelDataStore {
 public:
  void put(std::uint32_t id, InvokeBody data);
  std::optional<InvokeBody> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, InvokeBody> data_;
};

// The built-in plugins pages can address, in registration order: path,
// event, window, webview, app, resources, image, menu. None of their
// commands is granted to any page, so they know none.
std::vector<Plugin> builtin_plugins();

// The plugin behind the channel-fetch command, reading from `store`.
Plugin channel_plugin(std::shared_ptr<ChannelDataStore> store);

}  // namespace vantaglide::shell::bridge
