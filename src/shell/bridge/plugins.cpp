/*
 * Keeps the plugin registry and the channel data store, each behind its own mutex, and supplies
 * the plugins that fill the registry. The built-in ones bring at most a script, as their shared
 * handler declines every command and leaves the caller to answer. The channel plugin does answer:
 * it hands over data waiting in the store under the id named in a header.
 */
#include "shell/bridge/plugins.hpp"

#include "shell/bridge/names.hpp"
#include "shell/bridge/page_scripts.hpp"

#include <charconv>
#include <memory>

namespace vantaglide::shell::bridge {
namespace {

bool knows_no_command(const Invocation&, std::string_view, const Resolver&) { return false; }

// The whole text must be a decimal number that fits 32 bits: "7" gives 7, while "", "7a", "-1" and
// "4294967296" give nothing.
std::optional<std::uint32_t> channel_id(std::string_view text) {
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

void PluginRegistry::add(Plugin plugin) {
  std::lock_guard lock(mutex_);
  plugins_.push_back(std::move(plugin));
}

// The first plugin added under a name wins. The handler is returned as a copy, so it runs after
// the lock is released and a slow command does not block other lookups.
std::optional<CommandHandler> PluginRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& plugin : plugins_) {
    if (plugin.name == name) return plugin.handler;
  }
  return std::nullopt;
}

std::vector<std::string> PluginRegistry::init_scripts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_) {
    if (plugin.init_script) scripts.push_back(*plugin.init_script);
  }
  return scripts;
}

void ChannelDataStore::put(std::uint32_t id, InvokeBody data) {
  std::lock_guard lock(mutex_);
  // A second put under the same id replaces data not yet taken.
  data_.insert_or_assign(id, std::move(data));
}

// Finds, moves out and erases under one lock, so of two fetches for the same id only one gets the
// data.
std::optional<InvokeBody> ChannelDataStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(id);
  if (it == data_.end()) return std::nullopt;
  InvokeBody data = std::move(it->second);
  data_.erase(it);
  return data;
}

std::vector<Plugin> builtin_plugins() {
  std::vector<Plugin> plugins;
  plugins.push_back({"path", path_plugin_script(), knows_no_command});
  plugins.push_back({"event", event_plugin_script(), knows_no_command});
  plugins.push_back({"window", window_plugin_script(), knows_no_command});
  for (const char* name : {"webview", "app", "resources", "image", "menu"}) {
    plugins.push_back({name, std::nullopt, knows_no_command});
  }
  return plugins;
}

Plugin channel_plugin(std::shared_ptr<ChannelDataStore> store) {
  // The captured pointer keeps the store alive as long as any copy of the handler exists.
  auto handler = [store](const Invocation& call, std::string_view command, const Resolver& resolve) {
    if (command != "fetch") return false;
    auto header = find_header(call.headers, kChannelIdHeader);
    if (!header) {
      resolve(reject("missing channel id header"));
      return true;
    }
    auto id = channel_id(*header);
    // An unreadable id, an unknown one and one already taken all end in the same answer.
    auto data = id ? store->take(*id) : std::nullopt;
    if (!data) {
      resolve(reject("data not found"));
      return true;
    }
    resolve(InvokeResponse{true, std::move(*data)});
    return true;
  };
  return Plugin{std::string(kChannelPlugin), std::nullopt, handler};
}

}  // namespace vantaglide::shell::bridge
