/*
 * Hands out web contexts keyed by data directory, so that views on the same directory share
 * cookies, cache and settings. The first request for a directory builds the context and confines
 * it; later ones only add their label and get another reference to the same context. Nothing here
 * removes an entry, so the store keeps its contexts referenced.
 */
#include "shell/webview/web_context_store.hpp"

#include "shell/webview/data_directory.hpp"
#include "shell/webview/sandbox_probe.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <vector>

namespace vantaglide::shell::webview {
namespace {

struct StoredContext {
  WebContextEntry entry;
  std::vector<std::string> labels;
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::filesystem::path, StoredContext>& store() {
  static std::map<std::filesystem::path, StoredContext> contexts;
  return contexts;
}

GObjectPtr<WebKitWebContext> new_persistent_context(const std::filesystem::path& directory) {
  std::string dir = directory.string();
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(),
      nullptr)));
  std::string cookies = (directory / kCookieFile).string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  // Done before the context is handed out, because the sandbox has to be set before a web process
  // starts.
  confine_web_content(context.get());
  return context;
}

}  // namespace

WebContextEntry web_context_for(const std::filesystem::path& directory, const std::string& label,
                                bool automation_requested) {
  // Held through creation as well, so two callers cannot both build a context for one directory.
  std::lock_guard lock(store_mutex());
  auto& contexts = store();
  if (auto found = contexts.find(directory); found != contexts.end()) {
    found->second.labels.push_back(label);
    return found->second.entry;
  }
  // The emptiness test must come before the emplace below, or even the first context would be
  // refused automation.
  WebContextEntry entry{new_persistent_context(directory), automation_requested && contexts.empty()};
  if (entry.automation) webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
  contexts.emplace(directory, StoredContext{entry, {label}});
  return entry;
}

}  // namespace vantaglide::shell::webview
