/*
 * Reads a script message in one pass, without building a document. The JSON reader feeds events to
 * a MessageReader, which uses the nesting depth and the last key seen to decide whether a value
 * matters, and records the kind of each known field along with the few values a call needs. Events
 * never stop the parse over a wrong type; result() judges the recorded kinds afterwards, in a
 * fixed order, and moves the values into the Invocation. Syntax errors therefore take precedence
 * over field errors.
 */
#include "shell/bridge/fallback_message.hpp"

#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/json_events.hpp"
#include "shell/bridge/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace vantaglide::shell::bridge {
namespace {

using json = nlohmann::json;

// The last value a field was given (a field given twice counts by its last
// value, as in a document).
enum class Kind { Missing, Null, Boolean, Unsigned, Text, Object, Other };

// Folds ASCII letters only, independent of the locale; names of different length never match.
bool is_channel_id_header(std::string_view name) {
  return std::ranges::equal(name, kChannelIdHeader, [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// Keeps what a call needs while the parser walks the text. Depth counts the
// containers around a value: 1 inside the message, 2 inside its options, 3
// inside the options' headers; nothing deeper is looked at.
class MessageReader : public JsonEvents {
 public:
  explicit MessageReader(std::string_view expected_key) : expected_key_(expected_key) {}

  bool null() { return value(Kind::Null); }
  bool boolean(bool) { return value(Kind::Boolean); }
  bool number_integer(json::number_integer_t) { return value(Kind::Other); }
  // The number must be stored before value() runs, because top_field reads it from there.
  bool number_unsigned(json::number_unsigned_t number) {
    number_ = number;
    return value(Kind::Unsigned);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::Other); }
  // text_ points at the parser's own string and is valid only during value(), which may move the
  // content out. Clearing it afterwards keeps a later event from using a stale pointer.
  bool string(json::string_t& text) {
    text_ = &text;
    value(Kind::Text);
    text_ = nullptr;
    return true;
  }
  bool binary(json::binary_t&) { return value(Kind::Other); }
  // The kind is recorded before the depth grows, so a container counts as a value of its parent.
  // In {"options":{"headers":{}}} the options object is recorded at depth 1 and the headers object
  // at depth 2.
  bool start_object(std::size_t) {
    value(Kind::Object);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value(Kind::Other);
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(json::string_t& name);

  // The call, once the whole text has been read.
  std::expected<FallbackMessage, std::string> result(std::string page_url) &&;

 private:
  // One set serves both levels: Command to Key name message fields, Blocked and Headers name
  // fields inside the options. None marks a field whose value is ignored.
  enum class Slot { None, Command, Callback, Error, Options, Key, Blocked, Headers };

  // Depth alone is not enough, since an ignored field can nest just as deep. The kind test
  // excludes an array: in {"options":[{"headers":{}}]} nothing below the array is taken for
  // options.
  bool in_options() const { return top_slot_ == Slot::Options && options_ == Kind::Object; }
  bool in_headers() const { return in_options() && option_slot_ == Slot::Headers && headers_ == Kind::Object; }

  bool value(Kind kind);
  void top_field(Kind kind);
  void header_value(Kind kind);
  void read_key();
  void forget_call();

  // A view only, so the caller's key must outlive the reader.
  std::string_view expected_key_;
  std::size_t depth_ = 0;
  std::uint64_t number_ = 0;           // the value being read, when a number
  json::string_t* text_ = nullptr;     // the value being read, when a text
  Slot top_slot_ = Slot::None;         // the message field being read
  Slot option_slot_ = Slot::None;      // the options field being read
  std::string header_name_;            // the header being read

  Kind message_ = Kind::Missing;
  Kind command_kind_ = Kind::Missing;
  std::string command_;
  // An empty id beside a kind other than Missing means the field was given but unusable, which
  // result() reports differently from an absent one.
  std::optional<std::uint32_t> callback_, error_;
  Kind callback_kind_ = Kind::Missing, error_kind_ = Kind::Missing;
  Kind options_ = Kind::Missing, blocked_ = Kind::Missing, headers_ = Kind::Missing;
  // Of the headers, only the channel id is kept (the only one a command
  // reads): under the name a header list sorted by name finds first.
  std::optional<std::pair<std::string, std::string>> channel_id_;
  // The first header, by name, whose value is not a text.
  std::optional<std::string> bad_header_;
  Kind key_kind_ = Kind::Missing;
  bool wrong_key_ = false;
};

bool MessageReader::key(json::string_t& name) {
  if (message_ != Kind::Object) return true;
  if (depth_ == 1) {
    // An unknown name must reset the slot to None; otherwise its value would be stored in the
    // field read before it.
    top_slot_ = name == "cmd"              ? Slot::Command
                : name == "callback"       ? Slot::Callback
                : name == "error"          ? Slot::Error
                : name == "options"        ? Slot::Options
                : name == kInvokeKeyField  ? Slot::Key
                                           : Slot::None;
  } else if (depth_ == 2 && in_options()) {
    option_slot_ = name == "customProtocolIpcBlocked" ? Slot::Blocked
                   : name == "headers"                ? Slot::Headers
                                                      : Slot::None;
  } else if (depth_ == 3 && in_headers()) {
    header_name_ = std::move(name);
  }
  return true;
}

// Routes a value by the depth of its container. It returns true in every case, so the parser goes
// on to check the rest of the text.
bool MessageReader::value(Kind kind) {
  if (depth_ == 0) {
    message_ = kind;
  } else if (message_ != Kind::Object) {
    // Inside a message that is not an object: nothing to keep.
  } else if (depth_ == 1) {
    top_field(kind);
  } else if (depth_ == 2 && in_options()) {
    if (option_slot_ == Slot::Blocked) blocked_ = kind;
    if (option_slot_ == Slot::Headers) {
      // A repeated "headers" field replaces the earlier one whole, so what was collected from the
      // earlier one is discarded.
      headers_ = kind;
      channel_id_.reset();
      bad_header_.reset();
    }
  } else if (depth_ == 3 && in_headers()) {
    header_value(kind);
  }
  return true;
}

void MessageReader::top_field(Kind kind) {
  // 4294967295 is accepted, while 4294967296 leaves the id empty. Negative numbers and fractions
  // arrive as Other and also leave it empty.
  auto callback_id = [&](Kind& field_kind, std::optional<std::uint32_t>& id) {
    field_kind = kind;
    id.reset();
    if (kind == Kind::Unsigned && number_ <= std::numeric_limits<std::uint32_t>::max()) {
      id = static_cast<std::uint32_t>(number_);
    }
  };
  switch (top_slot_) {
    case Slot::Command:
      command_kind_ = kind;
      command_.clear();
      // The text is moved, not copied, and only while no wrong key has been seen; command_kind_ is
      // set regardless, so the later type checks still work.
      if (kind == Kind::Text && !wrong_key_) command_ = std::move(*text_);
      break;
    case Slot::Callback:
      callback_id(callback_kind_, callback_);
      break;
    case Slot::Error:
      callback_id(error_kind_, error_);
      break;
    case Slot::Options:
      options_ = kind;
      // A second "options" value starts afresh: everything learned from the first is dropped, even
      // when the new value is null.
      option_slot_ = Slot::None;
      blocked_ = headers_ = Kind::Missing;
      channel_id_.reset();
      bad_header_.reset();
      break;
    case Slot::Key:
      key_kind_ = kind;
      if (kind == Kind::Text) read_key();
      break;
    default:
      break;
  }
}

// The key is compared the moment it is read. A message that carries a
// wrong key anywhere is dropped, and from then on keeps nothing.
void MessageReader::read_key() {
  // A match changes nothing, so a correct key that follows a wrong one does not clear wrong_key_.
  // Here the last value does not win, unlike for the other fields.
  if (invoke_key_matches(expected_key_, *text_)) return;
  wrong_key_ = true;
  forget_call();
}

// Only values are dropped. The recorded kinds stay, so result() still finds problems in the same
// order for a message with a wrong key.
void MessageReader::forget_call() {
  command_ = std::string();
  channel_id_.reset();
  header_name_ = std::string();
}

void MessageReader::header_value(Kind kind) {
  const std::string& name = header_name_;
  if (kind != Kind::Text) {
    // Keeping the smallest name makes the reported header independent of the order in the text:
    // with "b" and "a" both holding numbers, "a" is named.
    if (!bad_header_ || name < *bad_header_) bad_header_ = name;
    return;
  }
  if (wrong_key_ || !is_channel_id_header(name)) return;
  // Among spellings that differ in case the smallest in byte order wins, so uppercase goes before
  // lowercase. Equality is included so that the same spelling given again takes its last value.
  if (!channel_id_ || name <= channel_id_->first) channel_id_.emplace(name, std::move(*text_));
}

std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string not_a_callback_id(std::string_view name) {
  return fmt::format("invalid type for field `{}`: expected an unsigned 32-bit integer", name);
}

// Callable on an rvalue only, because it moves the collected values out of the reader. The order
// of the checks decides which single problem is reported when a message has several.
std::expected<FallbackMessage, std::string> MessageReader::result(std::string page_url) && {
  if (message_ != Kind::Object) return std::unexpected("invalid type: expected a message object");
  if (command_kind_ == Kind::Missing) return std::unexpected(missing("cmd"));
  if (command_kind_ != Kind::Text) return std::unexpected("invalid type for field `cmd`: expected a string");
  if (callback_kind_ == Kind::Missing) return std::unexpected(missing("callback"));
  if (!callback_) return std::unexpected(not_a_callback_id("callback"));
  if (error_kind_ == Kind::Missing) return std::unexpected(missing("error"));
  if (!error_) return std::unexpected(not_a_callback_id("error"));
  // Absent and null options are both accepted, and the same holds for the two fields inside them.
  if (options_ != Kind::Missing && options_ != Kind::Null) {
    if (options_ != Kind::Object) return std::unexpected("invalid type for field `options`: expected an object");
    if (blocked_ != Kind::Missing && blocked_ != Kind::Null && blocked_ != Kind::Boolean) {
      return std::unexpected("invalid type for field `customProtocolIpcBlocked`: expected a boolean");
    }
    if (headers_ != Kind::Missing && headers_ != Kind::Null && headers_ != Kind::Object) {
      return std::unexpected("invalid type for field `headers`: expected an object");
    }
    if (bad_header_) {
      return std::unexpected(fmt::format("invalid type for header `{}`: expected a string", *bad_header_));
    }
  }
  if (key_kind_ == Kind::Missing) return std::unexpected(missing(kInvokeKeyField));
  if (key_kind_ != Kind::Text) {
    return std::unexpected(fmt::format("invalid type for field `{}`: expected a string", kInvokeKeyField));
  }
  // Tested after the shape checks, so a wrong key is reported only for a message that is otherwise
  // well formed. Past this line the command and channel id are sure not to have been discarded.
  if (wrong_key_) return WrongKey{};

  Invocation call;
  call.transport = Transport::Fallback;
  call.url = std::move(page_url);
  call.command = std::move(command_);
  call.callback = *callback_;
  call.error = *error_;
  if (channel_id_) call.headers.push_back(std::move(*channel_id_));
  // The received key was compared but not stored; having matched, it equals the expected one.
  call.invoke_key = std::string(expected_key_);
  return call;
}

}  // namespace

std::string oversized_message_error() {
  return fmt::format("message too large: a message may hold at most {} bytes", kMaxCallTextBytes);
}

std::expected<FallbackMessage, std::string> parse_fallback_message(std::string_view text,
                                                                   std::string_view expected_key,
                                                                   std::string page_url) {
  // A text of exactly the limit is still read; the refusal comes before any parsing work.
  if (text.size() > kMaxCallTextBytes) return std::unexpected(oversized_message_error());
  try {
    MessageReader reader(expected_key);
    if (auto read = read_json_events(text, reader); !read) return std::unexpected(std::move(read.error()));
    return std::move(reader).result(std::move(page_url));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemoryText));
  }
}

}  // namespace vantaglide::shell::bridge
