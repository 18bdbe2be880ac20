// Reading a call that arrived through the "ipc" script message.
#pragma once

#include "shell/bridge/invocation.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vantaglide::shell::bridge {

// A message whose key is not this process's: nothing else of it was kept.
struct WrongKey {};

using FallbackMessage = std::variant<Invocation, WrongKey>;

// Reads the message text as a stream of events, keeping only the command,
// the callback ids, the channel-id header and the key; the payload is
// checked as JSON and not kept. The key is compared with `expected_key` as
// soon as it is read, and from then on a message with another key keeps
// nothing. The call's URL is the page's current URL. A text over
// kMaxCallTextBytes is refused unread. The error is the text the page's
// console shows; the problems come in the same order as a document's.
std::expected<FallbackMessage, std::string> parse_fallback_message(std::string_view text,
                                                                   std::string_view expected_key,
                                                                   std::string page_url);

// The error for a message over kMaxCallTextBytes.
std::string oversized_message_error();

}  // namespace vantaglide::shell::bridge
