#include "update/core/desktop_proxy.hpp"
#include "update/core/desktop_proxy_lookup.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantaglide::update {
namespace {

using Answer = std::vector<std::string>;

TEST(DesktopProxy, TheFirstUsableEntryOfTheAnswerDecides) {
  const struct {
    const char* what;
    Answer answer;
    std::string proxy;  // "" for direct
  } cases[] = {
      {"direct", {"direct://"}, ""},
      {"direct in capitals", {"DIRECT://"}, ""},
      {"http proxy", {"http://proxy.example:3128"}, "http://proxy.example:3128"},
      {"http proxy on its default port", {"http://proxy.example"}, "http://proxy.example:80"},
      {"https proxy", {"https://proxy.example"}, "https://proxy.example:443"},
      {"socks from the desktop's settings: SOCKS 5, names resolved by the proxy",
       {"socks://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {"socks5, then the fallbacks the resolver lists",
       {"socks5://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
       "socks5h://127.0.0.1:1080"},
      {"socks4a", {"socks4a://h:9050"}, "socks4a://h:9050"},
      {"socks4", {"socks4://h:9050"}, "socks4://h:9050"},
      {"socks without a port", {"socks5://h"}, "socks5h://h:1080"},
      {"user info kept, as encoded", {"http://us%20er:p%40ss@proxy:8080"}, "http://us%20er:p%40ss@proxy:8080"},
      {"user without password", {"http://user@proxy:8080"}, "http://user@proxy:8080"},
      {"IPv6 host", {"http://[::1]:3128"}, "http://[::1]:3128"},
      {"path dropped", {"http://proxy:3128/"}, "http://proxy:3128"},
      {"proxy before direct", {"http://p:1", "direct://"}, "http://p:1"},
      {"direct before proxy", {"direct://", "http://p:1"}, ""},
      {"unknown kinds passed over", {"ftp://p:21", "gopher://x", "http://p:2"}, "http://p:2"},
      {"garbage passed over", {"", "not a url", "http://", "http://p:3"}, "http://p:3"},
      {"port out of range passed over", {"http://p:70000", "direct://"}, ""},
      {"nothing usable: direct", {"ftp://p:21", "x"}, ""},
      {"no answer: direct", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curl_proxy_from_answer(c.answer), c.proxy) << c.what;
  }
}

Url url(const char* text) { return *parse_url(text); }

TEST(DesktopProxyLookup, AnswersOfARealResolverForTheUpdateAddress) {
  const gchar* ignored[] = {"example.org", nullptr};
  g_autoptr(GProxyResolver) resolver = g_simple_proxy_resolver_new("http://127.0.0.1:3128", const_cast<gchar**>(ignored));
  EXPECT_EQ(ask_proxy_resolver(resolver, url("https://user:pw@127.0.0.1:21071/updater/x.json#f"),
                               std::chrono::seconds(10)),
            Answer{"http://127.0.0.1:3128"});
  EXPECT_EQ(ask_proxy_resolver(resolver, url("https://example.org/updater/x.json"), std::chrono::seconds(10)),
            Answer{"direct://"});
  EXPECT_EQ(ask_proxy_resolver(nullptr, url("https://example.org/"), std::chrono::seconds(10)), Answer{});
}

// A resolver that fails every lookup, or never answers one until it is
// cancelled (as a configuration script's helper on a silent bus does).
struct StandInResolver {
  GObject parent;
  gboolean silent;
  gboolean saw_cancel;
};
struct StandInResolverClass {
  GObjectClass parent;
};

gchar** stand_in_lookup(GProxyResolver* resolver, const gchar*, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<StandInResolver*>(resolver);
  if (self->silent) {
    while (!g_cancellable_is_cancelled(cancellable)) g_usleep(10'000);
    g_atomic_int_set(&self->saw_cancel, TRUE);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    return nullptr;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the configuration script failed");
  return nullptr;
}

void stand_in_interface_init(GProxyResolverInterface* iface) { iface->lookup = stand_in_lookup; }

G_DEFINE_TYPE_WITH_CODE(StandInResolver, stand_in_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, stand_in_interface_init))
void stand_in_resolver_class_init(StandInResolverClass*) {}
void stand_in_resolver_init(StandInResolver*) {}

TEST(DesktopProxyLookup, AFailingOrSilentResolverGivesNoAnswer) {
  for (gboolean silent : {gboolean{FALSE}, gboolean{TRUE}}) {
    auto* stand_in = static_cast<StandInResolver*>(g_object_new(stand_in_resolver_get_type(), nullptr));
    stand_in->silent = silent;
    g_autoptr(GProxyResolver) resolver = G_PROXY_RESOLVER(stand_in);
    EXPECT_EQ(ask_proxy_resolver(resolver, url("https://127.0.0.1:1/x"), std::chrono::milliseconds(300)),
              Answer{})
        << (silent ? "silent" : "failing");
    EXPECT_EQ(curl_proxy_from_answer({}), "");
    if (silent) {
      // The abandoned lookup was cancelled and ends on its own thread.
      for (int i = 0; i < 500 && !g_atomic_int_get(&stand_in->saw_cancel); ++i) g_usleep(10'000);
      EXPECT_TRUE(g_atomic_int_get(&stand_in->saw_cancel));
    }
  }
}

}  // namespace
}  // namespace vantaglide::update
