// Asking GIO's proxy resolver, which follows the desktop's settings, for the
// proxy of an address. The resolver may block (a proxy auto-configuration
// script fetched and run by a helper on the session bus): ask it on the
// update thread, never on the main thread.
#pragma once

#include "update/core/url.hpp"

#include <chrono>
#include <string>
#include <vector>

typedef struct _GProxyResolver GProxyResolver;

namespace vantaglide::update {

// Long enough for a configuration script fetched over a slow network; an
// update check is never waited for by the user.
inline constexpr std::chrono::seconds kDesktopProxyLimit{10};

// The resolver's answer for `url`, waiting at most `limit`: proxy URIs in
// order of preference, such as {"http://proxy:3128"} or {"direct://"}. A
// resolver that fails, or has not answered in time, gives no entries (its
// lookup is cancelled and left to end on its own thread).
std::vector<std::string> ask_proxy_resolver(GProxyResolver* resolver, const Url& url,
                                            std::chrono::milliseconds limit);

// Makes GIO's default resolver now. Making it starts the threads it keeps
// for the life of the process (the settings' worker): called on a thread of
// the program's own priority, they do not inherit the check's lower one.
void load_desktop_proxy_resolver();

// The same, asking g_proxy_resolver_get_default().
std::vector<std::string> ask_desktop_proxy_resolver(const Url& url,
                                                    std::chrono::milliseconds limit = kDesktopProxyLimit);

}  // namespace vantaglide::update
