// The text of an "ipc" script message, read out of the engine's value.
#pragma once

#include <jsc/jsc.h>

#include <glib.h>

#include <expected>
#include <memory>
#include <string>

namespace vantaglide::shell::bridge {

struct GFree {
  void operator()(char* text) const { g_free(text); }
};
// The engine's copy of a message, as UTF-8 (never null).
using MessageText = std::unique_ptr<char, GFree>;

// The message as UTF-8 text, or the error the page's console receives. Only
// a string is a message: any other value (an array, an object, a number) is
// refused without being converted, since converting runs its toString, and
// the engine carries a string repeated in an array once, so a few MiB
// posted could become gigabytes of text here. A string longer than
// kMaxCallTextBytes UTF-16 units is refused before it is copied out.
std::expected<MessageText, std::string> script_message_text(JSCValue* message);

// The error for a message that is not a string.
std::string not_a_text_message_error();

}  // namespace vantaglide::shell::bridge
