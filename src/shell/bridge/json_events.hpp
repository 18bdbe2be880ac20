// Reading a page's JSON as a stream of events, without building a document.
// The bridge keeps only the few fields a call needs, so what a read costs
// follows the size of the text (the parser holds the token it is reading
// and one bit per open bracket), never the shape of the payload: a wide
// array of empty arrays costs no more than a long string.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <new>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// The largest call text a page may send: a fallback message, or the JSON
// body of an ipc request. A call is answered from its command name, its
// callback ids and at most a channel-id header, well under a KiB; what
// makes a call large is its payload, which no command of this program
// reads. The largest payload a hosted application could mean to send is
// binary data (an image, a file) for a plugin command: through the
// fallback it travels as a JSON array of numbers, up to four bytes a byte,
// so 16 MiB carries some 4 MiB of data (and a million levels of nesting).
// Reading that much takes a fraction of a second of the main thread and a
// few times its size in memory at most; past it a page gains nothing.
inline constexpr std::size_t kMaxCallTextBytes = std::size_t{16} << 20;

// The problem a page receives when memory ran out while its call was read
// or answered.
inline constexpr std::string_view kOutOfMemoryText = "not enough memory to read the call";

// How much of the token a parse error stopped at its text quotes: enough
// to recognise the spot, while the token itself may be megabytes long.
inline constexpr std::size_t kQuotedTokenBytes = 40;

// The parser's error text `what` with the token it quotes ("last read:
// '<token>'") cut to its first kQuotedTokenBytes bytes (never inside a
// UTF-8 sequence) and "..." in place of the rest.
std::string short_parse_error(std::string_view what, std::string_view token);

// A handler that accepts every event and keeps the parser's error text.
// Handlers that need some events hide these members with their own.
struct JsonEvents {
  using json = nlohmann::json;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) {
    parse_failure = short_parse_error(error.what(), token);
    return false;
  }

  std::string parse_failure;
};

// Hands every event of `text` to `events`. The error is the parser's
// message (the same a document parse gives), or kOutOfMemoryText when an
// allocation failed.
template <typename Events>
std::expected<void, std::string> read_json_events(std::string_view text, Events& events) {
  try {
    if (nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &events)) return {};
    return std::unexpected(std::move(events.parse_failure));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemoryText));
  }
}

}  // namespace vantaglide::shell::bridge
