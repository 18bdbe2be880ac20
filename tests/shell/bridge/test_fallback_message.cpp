/*
 * Checks how the text of a fallback message turns into a call, a drop for a wrong key, or an error
 * text. The first tests go through a helper that folds the drop into the error side; the reading
 * table calls the parser directly to tell all three apart. Very long and very deep messages are
 * part of that table. The last tests compare syntax errors with those of the JSON library and
 * check that a long token quoted in one is cut short.
 */
#include "shell/bridge/fallback_message.hpp"

#include "shell/bridge/json_events.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vantaglide::shell::bridge {
namespace {

// The call read from `text` with the key "k", or the error text.
std::expected<Invocation, std::string> read_call(std::string_view text, std::string url = "glide://localhost") {
  // A wrong key is a successful parse holding WrongKey. It becomes the text "<wrong key>" below,
  // so a test that expected a call prints that as its reason.
  auto message = parse_fallback_message(text, "k", std::move(url));
  if (!message) return std::unexpected(message.error());
  if (std::holds_alternative<WrongKey>(*message)) return std::unexpected("<wrong key>");
  return std::get<Invocation>(std::move(*message));
}

TEST(FallbackMessage, ReadsEveryField) {
  auto call = read_call(
      R"({"cmd":"plugin:__GLIDE_CHANNEL__|fetch","callback":1,"error":4294967295,
          "options":{"headers":{"Glide-Channel-Id":"7"},"customProtocolIpcBlocked":true},
          "payload":{"x":[1,2]},"__GLIDE_INVOKE_KEY__":"k"})",
      "https://app.example/page");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:__GLIDE_CHANNEL__|fetch");
  EXPECT_EQ(call->callback, 1u);
  // The largest id that fits in 32 bits. One more, 4294967296, is refused in the error table.
  EXPECT_EQ(call->error, 4294967295u);
  // The URL is the one the caller passed in; the message has no field for it.
  EXPECT_EQ(call->url, "https://app.example/page");
  EXPECT_EQ(call->invoke_key, "k");
  EXPECT_EQ(call->transport, Transport::Fallback);
  // The other option, customProtocolIpcBlocked, is accepted but leaves no trace among the headers.
  ASSERT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers[0], (std::pair<std::string, std::string>{"Glide-Channel-Id", "7"}));
}

TEST(FallbackMessage, OptionsAndPayloadMayBeLeftOut) {
  // Options given as null count as left out, the payload is missing altogether, and zero is a
  // valid id for both callbacks.
  auto message = parse_fallback_message(R"({"cmd":"greet","callback":0,"error":0,"options":null,"__GLIDE_INVOKE_KEY__":""})", "", "");
  ASSERT_TRUE(message) << message.error();
  ASSERT_TRUE(std::holds_alternative<Invocation>(*message));
  EXPECT_TRUE(std::get<Invocation>(*message).headers.empty());
}

struct Bad {
  const char* name;
  const char* text;
  const char* expected;  // a part of the error text
};

class FallbackMessageErrors : public testing::TestWithParam<Bad> {};

TEST_P(FallbackMessageErrors, ExplainWhatIsWrong) {
  auto call = read_call(GetParam().text);
  ASSERT_FALSE(call);
  // Only a part is compared, because a syntax error also carries the parser's position and
  // details.
  EXPECT_NE(call.error().find(GetParam().expected), std::string::npos) << call.error();
}

// The field rows carry the right key, so the field named is what fails. Ids must be whole numbers
// from 0 to 4294967295, which rules out -1, 2.5 and 4294967296. The row's name becomes the test's
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, FallbackMessageErrors,
    testing::Values(
        Bad{"NotJson", "{", "parse error"},
        Bad{"Empty", "", "parse error"},
        Bad{"ObjectText", "[object Object]", "parse error"},
        Bad{"NotAnObject", "[1]", "expected a message object"},
        Bad{"NoCommand", R"({"callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})", "missing field `cmd`"},
        Bad{"CommandNotText", R"({"cmd":5,"callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `cmd`"},
        Bad{"NoCallback", R"({"cmd":"x","error":2,"__GLIDE_INVOKE_KEY__":"k"})", "missing field `callback`"},
        Bad{"NegativeCallback", R"({"cmd":"x","callback":-1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `callback`"},
        Bad{"FractionalError", R"({"cmd":"x","callback":1,"error":2.5,"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `error`"},
        Bad{"HugeError", R"({"cmd":"x","callback":1,"error":4294967296,"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `error`"},
        Bad{"NoKey", R"({"cmd":"x","callback":1,"error":2})", "missing field `__GLIDE_INVOKE_KEY__`"},
        Bad{"OptionsNotObject", R"({"cmd":"x","callback":1,"error":2,"options":1,"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `options`"},
        Bad{"HeadersNotObject",
            R"({"cmd":"x","callback":1,"error":2,"options":{"headers":[]},"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for field `headers`"},
        Bad{"HeaderNotText",
            R"({"cmd":"x","callback":1,"error":2,"options":{"headers":{"a":1}},"__GLIDE_INVOKE_KEY__":"k"})",
            "invalid type for header `a`"},
        Bad{"BlockedNotBoolean",
            R"({"cmd":"x","callback":1,"error":2,"options":{"customProtocolIpcBlocked":"yes"},"__GLIDE_INVOKE_KEY__":"k"})",
            "customProtocolIpcBlocked"}),
    [](const auto& info) { return std::string(info.param.name); });


// A message as the page's transport writes it, the key last.
std::string message_with(std::string_view payload, std::string_view key = "k", std::string_view cmd = "\"greet\"") {
  // With the key last, the reader has to get through the whole payload before it can tell whether
  // the message is to be dropped.
  std::string text = R"({"cmd":)";
  // The command is pasted as JSON, so the caller supplies its quotation marks; this lets a test
  // choose how the string is written. The key below is pasted between quotes instead.
  text += cmd;
  text += R"(,"callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},"payload":)";
  text += payload;
  text += R"(,"__GLIDE_INVOKE_KEY__":")";
  text += key;
  text += R"("})";
  return text;
}

std::string repeated(std::string_view part, std::size_t count) {
  std::string text;
  // Reserves the full length at once, since some callers build texts of a million parts.
  text.reserve(part.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += part;
  return text;
}

// Many siblings at a small depth: wide(2) gives [[],[],[]], one more empty array than the count.
std::string wide(std::size_t count) { return "[" + repeated("[],", count) + "[]]"; }
// The opposite shape, one value inside another: deep(3) gives [[[]]].
std::string deep(std::size_t depth) { return repeated("[", depth) + repeated("]", depth); }

// Dropped stands for a message that was read without error but carries a wrong key.
enum class Outcome { Call, Dropped, Error };

// A case's text is made when its test runs: every test process builds
// the whole table, and some texts are megabytes long.
using MakeText = std::function<std::string()>;

// For short texts that can be made up front. The function owns its text and returns a copy, so it
// can be called more than once.
MakeText just(std::string text) {
  return [text = std::move(text)] { return text; };
}

struct Reading {
  std::string name;
  MakeText text;
  Outcome outcome;
  std::string detail;  // the command of a call, or a part of the error
};

class FallbackMessageReading : public testing::TestWithParam<Reading> {};

// The rows fix which problem is reported first. Size comes before syntax: one brace and
// kMaxCallTextBytes brackets are one byte too long, and the answer is "message too large". Syntax
// and field errors come before the key, so a wrong key with no command is an error and not a drop.
TEST_P(FallbackMessageReading, KeepsOnlyWhatTheCallNeeds) {
  const Reading& c = GetParam();
  // The text is a temporary that is gone after this statement, so the result must own whatever it
  // keeps of it.
  auto message = parse_fallback_message(c.text(), "k", "glide://localhost");
  switch (c.outcome) {
    case Outcome::Call:
      // The error is cut in the output so that a failing case with a huge text does not flood the
      // log.
      ASSERT_TRUE(message) << message.error().substr(0, 300);
      ASSERT_TRUE(std::holds_alternative<Invocation>(*message));
      EXPECT_EQ(std::get<Invocation>(*message).command, c.detail);
      EXPECT_EQ(std::get<Invocation>(*message).invoke_key, "k");
      break;
    case Outcome::Dropped:
      // The drop sits on the success side of the result, so there must be a value before its kind
      // is checked.
      ASSERT_TRUE(message) << message.error().substr(0, 300);
      EXPECT_TRUE(std::holds_alternative<WrongKey>(*message));
      break;
    case Outcome::Error:
      ASSERT_FALSE(message);
      EXPECT_NE(message.error().find(c.detail), std::string::npos) << message.error().substr(0, 300);
      break;
  }
}

// A text of exactly `size` bytes: a valid call padded with spaces.
std::string padded_to(std::size_t size) {
  std::string text = message_with("{}");
  // The spaces go right after the opening brace, where JSON allows them. The size must not be
  // below the unpadded length, or the subtraction wraps around to a huge count.
  text.insert(1, size - text.size(), ' ');
  return text;
}

// A repeated field counts by its last value: cmd 5 and then "greet" is a call, callback 1 and then
// -1 is an error. The key is stricter, as one wrong copy drops the message even if a right one
// follows. Only fields of the outermost object count, so a cmd or a key inside the payload is
// ignored. Of several bad headers the first by name is reported: a, although b stands before it in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Messages, FallbackMessageReading,
    testing::Values(
        Reading{"WrongKeyFirst", just(R"({"__GLIDE_INVOKE_KEY__":"x","cmd":"greet","callback":1,"error":2})"),
                Outcome::Dropped, ""},
        Reading{"WrongKeyAfterAWidePayload", [] { return message_with(wide(1'000'000), "not-the-key"); },
                Outcome::Dropped, ""},
        Reading{"WrongKeyOfTheRightLength", [] { return message_with("{}", "K"); }, Outcome::Dropped, ""},
        Reading{"WrongKeyAnywhereDrops",
                just(R"({"__GLIDE_INVOKE_KEY__":"x","cmd":"greet","callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Dropped, ""},
        Reading{"WidePayload", [] { return message_with(wide(1'000'000)); }, Outcome::Call, "greet"},
        Reading{"DeepPayload", [] { return message_with(deep(1'000'000)); }, Outcome::Call, "greet"},
        Reading{"DeepObjects",
                [] { return message_with(repeated(R"({"a":)", 500'000) + "0" + repeated("}", 500'000)); },
                Outcome::Call, "greet"},
        Reading{"DeepUnclosed", [] { return message_with(repeated("[", 1'000'000)); }, Outcome::Error, "parse error"},
        Reading{"LongStrings", [] { return message_with(R"({"s":")" + std::string(4'000'000, 'x') + R"("})"); },
                Outcome::Call,
                "greet"},
        Reading{"EscapedCommand", [] { return message_with("0", "k", R"("greet")"); }, Outcome::Call, "greet"},
        Reading{"AtTheBound", [] { return padded_to(kMaxCallTextBytes); }, Outcome::Call, "greet"},
        Reading{"OverTheBound", [] { return padded_to(kMaxCallTextBytes + 1); }, Outcome::Error, "message too large"},
        Reading{"OverTheBoundAndBroken", [] { return "{" + std::string(kMaxCallTextBytes, '['); }, Outcome::Error,
                "message too large"},
        // A wrong key does not hide the problems a document would show first.
        Reading{"WrongKeyThenBrokenText", [] { return message_with("[1,]", "not-the-key"); },
                Outcome::Error, "parse error"},
        Reading{"WrongKeyWithoutCommand", just(R"({"callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"x"})"),
                Outcome::Error,
                "missing field `cmd`"},
        Reading{"WrongKeyNotAText", [] { return message_with("{}").replace(message_with("{}").find("\"k\""), 3, "7"); },
                Outcome::Error, "invalid type for field `__GLIDE_INVOKE_KEY__`"},
        // A field given twice counts by its last value, as in a document.
        Reading{"CommandGivenTwice",
                just(R"({"cmd":5,"cmd":"greet","callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Call, "greet"},
        Reading{"OptionsReplaced",
                just(R"({"cmd":"greet","callback":1,"error":2,"options":{"headers":[]},"options":{},"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Call, "greet"},
        Reading{"CallbackReplaced",
                just(R"({"cmd":"greet","callback":1,"callback":-1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Error,
                "invalid type for field `callback`"},
        Reading{"NullCommand", just(R"({"cmd":null,"callback":1,"error":2,"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Error,
                "invalid type for field `cmd`"},
        Reading{"NegativeZeroCallback", just(R"({"cmd":"x","callback":-0,"error":2,"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Error, "invalid type for field `callback`"},
        Reading{"FieldsInsideOtherValuesAreNotTheCall",
                just(R"({"payload":{"cmd":"inner","__GLIDE_INVOKE_KEY__":"x"},"cmd":"outer","callback":1,"error":2,)"
                R"("__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Call, "outer"},
        Reading{"HeadersInsideAnotherOption",
                just(R"({"cmd":"x","callback":1,"error":2,"options":{"other":{"headers":{"a":1}}},"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Call, "x"},
        Reading{"FirstBadHeaderByName",
                just(R"({"cmd":"x","callback":1,"error":2,"options":{"headers":{"b":1,"a":[],"c":"3"}},"__GLIDE_INVOKE_KEY__":"k"})"),
                Outcome::Error, "invalid type for header `a`"}),
    [](const auto& info) { return info.param.name; });

// Of the headers only the channel id is kept, under the name a header list
// sorted by name would find first, with that name's last value.
TEST(FallbackMessage, KeepsTheChannelIdHeaderTheCommandFinds) {
  // Capitals sort before small letters, so GLIDE-CHANNEL-ID comes first of the three spellings.
  // Its value is an array, and that makes the whole message an error although the other spellings
  // hold text.
  auto call = read_call(
      R"({"cmd":"x","callback":1,"error":2,"options":{"headers":{"x-other":"a","glide-channel-id":"2",)"
      R"("Glide-Channel-Id":"0","Glide-Channel-Id":"1","GLIDE-CHANNEL-ID":[]}},"__GLIDE_INVOKE_KEY__":"k"})");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "invalid type for header `GLIDE-CHANNEL-ID`: expected a string");

  // Without the capital spelling, Glide-Channel-Id sorts first. Its last value "1" replaces "0",
  // while the "2" under the small-letter name and x-other are left out.
  call = read_call(
      R"({"cmd":"x","callback":1,"error":2,"options":{"headers":{"x-other":"a","glide-channel-id":"2",)"
      R"("Glide-Channel-Id":"0","Glide-Channel-Id":"1"}},"__GLIDE_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->headers, (HeaderList{{"Glide-Channel-Id", "1"}}));
}

// Broken text gets the very message a document parse gives.
TEST(FallbackMessage, ParseErrorsAreTheParsersOwn) {
  // The samples cover cut-off text, a stray comma, a bad literal, a number too large for a double,
  // a lone surrogate, text after the end, a raw control byte, a byte that is not UTF-8, and deep
  // nesting.
  for (const std::string& text : std::vector<std::string>{"", "{", "[1,]", "{\"cmd\":tru}", "{\"a\":1e999}", "\"\\ud800\"", "{\"a\":1} 2",
                           std::string("{\"a\":\"\x01\"}"), std::string("[\"\xff\"]"), std::string(70'000, '[')}) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string expected;
    try {
      [[maybe_unused]] auto parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      // Catching the library's base exception matters for 1e999, which raises an out-of-range
      // error and not a parse error.
      expected = e.what();
    }
    // A sample that parsed would leave this empty and prove nothing.
    ASSERT_FALSE(expected.empty());
    auto message = parse_fallback_message(text, "k", "");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), expected);
  }
}

// A message just under the bound whose parse error quotes its last token:
// the error names the spot with the token's first bytes, not the megabytes
// of it, whatever the token holds.
TEST(FallbackMessage, AParseErrorQuotesOnlyTheStartOfItsToken) {
  struct Case {
    const char* name;
    std::string token;    // the unfinished last token of the text
    std::string quoted;   // what the error shows of it
  };
  // The 64 bytes leave room for what stands before the run: 48 bytes of message start and one
  // quotation mark, so the text ends 15 bytes under the bound.
  const std::string long_run(kMaxCallTextBytes - 64, 'a');
  // 'é' is two bytes: the cut falls inside one and moves before it.
  std::string accents = "\"";
  for (int i = 0; i < 1'000'000; ++i) accents += "\xc3\xa9";
  // The token's opening quote or minus sign uses one byte of the limit, which leaves
  // kQuotedTokenBytes - 1 for the rest. Two-byte letters fit half as often, rounded down: a limit
  // of 8 would leave 7 bytes and show three of them. A token within the limit is shown whole,
  // without dots.
  const std::vector<Case> cases{
      {"unclosed string", "\"" + long_run, "\"" + std::string(kQuotedTokenBytes - 1, 'a') + "..."},
      {"string cut in a UTF-8 sequence", accents, "\"" + [] {
         std::string text;
         for (std::size_t i = 0; i < (kQuotedTokenBytes - 1) / 2; ++i) text += "\xc3\xa9";
         return text;
       }() + "..."},
      {"long number", "-" + std::string(5'000'000, '1') + "e", "-" + std::string(kQuotedTokenBytes - 1, '1') + "..."},
      {"short token", "\"abc", "\"abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token ends the text and the object stays open, so the parser fails with this token as
    // the last one it read.
    const std::string text = R"({"cmd":"greet","callback":1,"error":2,"payload":)" + c.token;
    // A longer text would be refused for its size and never reach the parser.
    ASSERT_LE(text.size(), kMaxCallTextBytes);
    auto call = read_call(text);
    ASSERT_FALSE(call);
    EXPECT_LT(call.error().size(), 300u) << call.error().substr(0, 300);
    EXPECT_NE(call.error().find("parse error"), std::string::npos) << call.error().substr(0, 300);
    // The closing quote is part of the comparison, so the error must show exactly this much of the
    // token and no more.
    EXPECT_NE(call.error().find("last read: '" + c.quoted + "'"), std::string::npos) << call.error().substr(0, 300);
  }
}

TEST(ShortParseError, CutsOnlyTheQuotedToken) {
  // The token has to be longer than kQuotedTokenBytes, or there would be nothing to cut.
  const std::string token(100, 'x');
  const std::string cut = std::string(kQuotedTokenBytes, 'x') + "...";
  // What follows the quoted token must survive the cut.
  EXPECT_EQ(short_parse_error("error - bad; last read: '" + token + "'; expected value", token),
            "error - bad; last read: '" + cut + "'; expected value");
  // The same bytes elsewhere in the text, or a text without the quote, stay.
  EXPECT_EQ(short_parse_error("unexpected end of input", token), "unexpected end of input");
  // The quoted run is 99 letters and the token 100, so it is not the token and stays whole despite
  // its length.
  EXPECT_EQ(short_parse_error("last read: '" + token.substr(1) + "'", token), "last read: '" + token.substr(1) + "'");
  // The token is found here but is short enough to stay as it is.
  EXPECT_EQ(short_parse_error("last read: 'abc'", "abc"), "last read: 'abc'");
}

}  // namespace
}  // namespace vantaglide::shell::bridge
