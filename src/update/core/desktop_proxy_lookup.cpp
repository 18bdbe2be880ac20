#include "update/core/desktop_proxy_lookup.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vantaglide::update {
namespace {

struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<std::string> answer;
};

// Runs on a thread of its own, which owns a reference to each object; no
// resolver given means the default one, made there as well (it loads GIO's
// modules and reads the desktop's settings).
void look_up(std::shared_ptr<Lookup> lookup, GProxyResolver* resolver, GCancellable* cancellable,
             std::string uri) {
  if (!resolver) resolver = static_cast<GProxyResolver*>(g_object_ref(g_proxy_resolver_get_default()));
  g_autoptr(GProxyResolver) owned_resolver = resolver;
  g_autoptr(GCancellable) owned_cancellable = cancellable;
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(owned_resolver, uri.c_str(), owned_cancellable, &error);
  std::vector<std::string> answer;
  for (gchar** entry = proxies; entry && *entry; ++entry) answer.emplace_back(*entry);
  std::lock_guard lock(lookup->mutex);
  lookup->answer = std::move(answer);
  lookup->done = true;
  lookup->finished.notify_all();
}

std::vector<std::string> ask(GProxyResolver* resolver, const Url& url, std::chrono::milliseconds limit) {
  Url address = url.without_credentials();
  address.fragment.reset();
  auto lookup = std::make_shared<Lookup>();
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  // A thread of its own: the lookup cannot be bounded from inside, and one
  // that never returns must not hold the update back.
  if (resolver) g_object_ref(resolver);
  g_object_ref(cancellable);
  try {
    std::thread(look_up, lookup, resolver, cancellable, address.href()).detach();
  } catch (const std::exception&) {
    // No thread to ask on (a process at its limit): a direct connection.
    if (resolver) g_object_unref(resolver);
    g_object_unref(cancellable);
    return {};
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_for(lock, limit, [&] { return lookup->done; })) {
    g_cancellable_cancel(cancellable);
    return {};
  }
  return std::move(lookup->answer);
}

}  // namespace

std::vector<std::string> ask_proxy_resolver(GProxyResolver* resolver, const Url& url,
                                            std::chrono::milliseconds limit) {
  if (!resolver) return {};
  return ask(resolver, url, limit);
}

void load_desktop_proxy_resolver() { g_proxy_resolver_get_default(); }

std::vector<std::string> ask_desktop_proxy_resolver(const Url& url, std::chrono::milliseconds limit) {
  return ask(nullptr, url, limit);
}

}  // namespace vantaglide::update
