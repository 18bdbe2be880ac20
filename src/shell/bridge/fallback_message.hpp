// Reading a call that arrived through the "ipc" script message.
#pragma once

#include "shell/bridge/invocation.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// Parses the message text; the call's URL is the page's current URL. The
// error is the text the page's console shows.
std::expected<Invocation, std::string> parse_fallback_message(std::string_view text,
                                                              std::string page_url);

}  // namespace vantaglide::shell::bridge
