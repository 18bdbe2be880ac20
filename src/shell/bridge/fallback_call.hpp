// A call that arrived through the "ipc" script message, from the message
// text to the script that answers it in the page.
#pragma once

#include "shell/bridge/page_bridge.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// Receives a script to evaluate in the page; may be called from any thread.
using ScriptSink = std::function<void(std::string script)>;

// Reads `text` (the call's URL is `page_url`) and hands the call to the
// bridge. An unreadable message is answered at once with a console error;
// a call is answered through its callback, unless it is dropped for a
// wrong key. Only the callback ids travel with the answer: the page's
// payload is never copied, so no depth of nesting reaches a recursion.
CallOutcome answer_fallback_message(const PageBridge& bridge, std::string_view text,
                                    std::string page_url, std::string_view window_label,
                                    ScriptSink deliver);

}  // namespace vantaglide::shell::bridge
