/*
 * Turns a script value into owned UTF-8 text in three steps: the type is checked, the length is
 * measured inside the engine, and only then is the text copied out. Both checks have to come
 * before the copy, because its cost follows the length.
 */
#include "shell/bridge/message_text.hpp"

#include "shell/bridge/fallback_message.hpp"
#include "shell/bridge/json_events.hpp"
#include "shell/gobject_ptr.hpp"

#include <optional>

namespace vantaglide::shell::bridge {
namespace {

// The length of a string in UTF-16 units, read without copying the text
// (at least as many UTF-8 bytes).
std::optional<double> text_length(JSCValue* text) {
  GObjectPtr<JSCValue> measure(jsc_context_evaluate(jsc_value_get_context(text), "(text) => text.length", -1));
  if (!measure || !jsc_value_is_function(measure.get())) return std::nullopt;
  GObjectPtr<JSCValue> length(jsc_value_function_call(measure.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  return jsc_value_to_double(length.get());
}

}  // namespace

std::string not_a_text_message_error() { return "invalid type: expected a message string"; }

std::expected<MessageText, std::string> script_message_text(JSCValue* message) {
  if (!message || !jsc_value_is_string(message)) return std::unexpected(not_a_text_message_error());
  const auto length = text_length(message);
  // No length means the engine gave no number back; it is answered as lack of memory, not taken as
  // zero.
  if (!length) return std::unexpected(std::string(kOutOfMemoryText));
  // The limit counts units, not bytes: 16 Mi units of three-byte characters still pass and become
  // 48 MiB of UTF-8.
  if (*length > static_cast<double>(kMaxCallTextBytes)) return std::unexpected(oversized_message_error());
  MessageText text(jsc_value_to_string(message));
  if (!text) return std::unexpected(std::string(kOutOfMemoryText));
  return text;
}

}  // namespace vantaglide::shell::bridge
