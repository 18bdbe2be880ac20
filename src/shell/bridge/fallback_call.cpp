/*
 * Carries one script message through parsing and the bridge to the script that answers it, with
 * the sink as the only way back to the page.
 */
#include "shell/bridge/fallback_call.hpp"

#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_message.hpp"

namespace vantaglide::shell::bridge {

CallOutcome answer_fallback_message(const PageBridge& bridge, std::string_view text,
                                    std::string page_url, std::string_view window_label,
                                    ScriptSink deliver) {
  auto message = parse_fallback_message(text, bridge.invoke_key, std::move(page_url));
  if (!message) {
    deliver(console_error_script(message.error()));
    // The page has already had its answer on the console, so the caller sees this as handled,
    // unlike a wrong key, which delivers nothing.
    return CallOutcome::Dispatched;
  }
  if (std::holds_alternative<WrongKey>(*message)) return CallOutcome::DroppedWrongKey;
  const auto& call = std::get<Invocation>(*message);
  // The answer may come after this function has returned and `message` is gone, so the closure
  // owns copies of the two ids instead of referring to the call.
  const CallbackIds ids{call.callback, call.error};
  return handle_call(bridge, call, window_label,
                     [ids, deliver = std::move(deliver)](InvokeResponse response) {
                       deliver(callback_script(ids, response));
                     });
}

}  // namespace vantaglide::shell::bridge
