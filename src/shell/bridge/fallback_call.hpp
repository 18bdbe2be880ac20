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
// bridge. An unreadable or oversized message is answered at once with a
// console error; a call is answered through its callback, unless it is
// dropped for a wrong key. The page's payload is read as a stream and
// never kept, so neither its depth nor its width costs memory.
CallOutcome answer_fallback_message(const PageBridge& bridge, std::string_view text,
                                    std::string page_url, std::string_view window_label,
                                    ScriptSink deliver);

}  // namespace vantaglide::shell::bridge
