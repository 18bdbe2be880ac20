/*
 * Runs calls through a bridge built from the program's own configuration and checks what the page
 * gets back. call_of makes an Invocation with the right key, run passes it to handle_call and
 * records the outcome, the number of answers and the last response. The later tests cover the key
 * comparison and the two ways a response reaches a page: as an HTTP answer for the scheme and as
 * script text for the fallback.
 */
#include "config/app_config.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/page_bridge.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell::bridge {
namespace {

constexpr const char* kKey = "0123456789abcdefghij";

// The context is built once and lives until the process ends, so it outlives the bridges made from
// it. The bridge is new on each call, so channel data put by one test isn't seen by another.
std::shared_ptr<PageBridge> program_bridge() {
  static const auto context = config::build_context();
  return build_page_bridge(kKey, compose_transport_script(kKey), *context);
}

// The ids differ on purpose: callback 1 is for success and error 2 for refusal, so a script that
// picks the wrong one is noticed.
Invocation call_of(std::string command, std::string url, HeaderList headers = {}) {
  Invocation call;
  call.command = std::move(command);
  call.url = std::move(url);
  call.callback = 1;
  call.error = 2;
  call.invoke_key = kKey;
  call.headers = std::move(headers);
  return call;
}

// answers is counted apart from the response, because a second answer would overwrite the first
// and otherwise go unnoticed.
struct Outcome {
  CallOutcome outcome;
  int answers = 0;
  InvokeResponse response;
};

Outcome run(const PageBridge& bridge, const Invocation& call) {
  Outcome result{};
  // The callback writes to the local result by reference, so it must be called before handle_call
  // returns. That holds for the commands used here, and a command that answers later would need
  // another helper.
  result.outcome = handle_call(bridge, call, "main", [&result](InvokeResponse response) {
    ++result.answers;
    result.response = std::move(response);
  });
  return result;
}

TEST(PageBridge, EveryCallIsAnsweredWithTheProgramsRefusals) {
  auto bridge = program_bridge();
  struct Case {
    const char* command;
    const char* url;
    HeaderList headers;
    const char* refusal;
  };
  const char* local = "glide://localhost";
  const char* hosted = "http://127.0.0.1:21010";
  // Where a page comes from decides how much it learns: an unknown command is "not found" for the
  // local page but "not allowed by ACL" for the hosted one. Plugin commands are refused by the ACL
  // for both, except the channel fetch, which gets as far as its own header check from either. An
  // id that isn't a number is answered like an unknown one, and an empty command leaves two spaces
  // in its message.
  for (const auto& c : std::vector<Case>{
           {"plugin:window|title", local, {}, "Command plugin:window|title not allowed by ACL"},
           {"plugin:window|title", hosted, {}, "Command plugin:window|title not allowed by ACL"},
           {"plugin:window|start_dragging", local, {}, "Command plugin:window|start_dragging not allowed by ACL"},
           {"plugin:nosuch|x", local, {}, "Command plugin:nosuch|x not allowed by ACL"},
           {"greet", local, {}, "Command greet not found"},
           {"greet", hosted, {}, "Command greet not allowed by ACL"},
           {"", local, {}, "Command  not found"},
           {"plugin:__GLIDE_CHANNEL__|fetch", local, {}, "missing channel id header"},
           {"plugin:__GLIDE_CHANNEL__|fetch", hosted, {}, "missing channel id header"},
           {"plugin:__GLIDE_CHANNEL__|fetch", local, {{"glide-channel-id", "3"}}, "data not found"},
           {"plugin:__GLIDE_CHANNEL__|fetch", local, {{"Glide-Channel-Id", "x"}}, "data not found"},
       }) {
    auto result = run(*bridge, call_of(c.command, c.url, c.headers));
    EXPECT_EQ(result.outcome, CallOutcome::Dispatched) << c.command;
    EXPECT_EQ(result.answers, 1) << c.command;
    EXPECT_FALSE(result.response.ok) << c.command;
    EXPECT_EQ(std::get<nlohmann::json>(result.response.body), c.refusal) << c.command << " from " << c.url;
  }
}

TEST(PageBridge, ChannelDataIsHandedOutOnce) {
  auto bridge = program_bridge();
  bridge->channels->put(9, Bytes{1, 2, 3});
  auto call = call_of("plugin:__GLIDE_CHANNEL__|fetch", "glide://localhost", {{"Glide-Channel-Id", "9"}});
  auto first = run(*bridge, call);
  EXPECT_TRUE(first.response.ok);
  EXPECT_EQ(std::get<Bytes>(first.response.body), (Bytes{1, 2, 3}));
  // The first fetch took the bytes out of the store, so the identical call now finds nothing.
  auto second = run(*bridge, call);
  EXPECT_EQ(std::get<nlohmann::json>(second.response.body), "data not found");
}

TEST(PageBridge, AWrongKeyIsDroppedUnanswered) {
  auto bridge = program_bridge();
  // The right key has 20 characters. These are an empty key, its first 19, all 20 with the last in
  // upper case, and 21 with one added, so neither a prefix match nor a comparison that ignores
  // case would pass.
  for (std::string key : {"", "0123456789abcdefghi", "0123456789abcdefghiJ", "0123456789abcdefghij0"}) {
    auto call = call_of("greet", "glide://localhost");
    call.invoke_key = key;
    auto result = run(*bridge, call);
    EXPECT_EQ(result.outcome, CallOutcome::DroppedWrongKey) << key;
    EXPECT_EQ(result.answers, 0) << key;
  }
}

TEST(InvokeKey, ComparesWholeKeysAndNeverPrintsOne) {
  EXPECT_TRUE(invoke_key_matches(kKey, kKey));
  EXPECT_FALSE(invoke_key_matches(kKey, ""));
  EXPECT_FALSE(invoke_key_matches("", kKey));
  EXPECT_FALSE(invoke_key_matches("abc", "abd"));
  std::string_view line = invoke_key_mismatch_line();
  EXPECT_NE(line.find("__GLIDE_INVOKE_KEY__"), std::string_view::npos);
  EXPECT_NE(line.find("did not match"), std::string_view::npos);
  EXPECT_EQ(line.find(kKey), std::string_view::npos);
  EXPECT_EQ(line.back(), '\n');
  // The first newline is also the last character, so the message stays a single line in a log.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(Answers, SchemeAnswersCarryTheResponseStatus) {
  auto refusal = invoke_answer(reject("Command greet not found"));
  // A refused call is still a successful HTTP exchange, so the status is 200 and the page has to
  // read Glide-Response to tell the two apart.
  EXPECT_EQ(refusal.status, 200);
  EXPECT_EQ(find_header(refusal.headers, "Glide-Response"), "error");
  EXPECT_EQ(find_header(refusal.headers, "Content-Type"), "application/json");
  EXPECT_EQ(find_header(refusal.headers, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(find_header(refusal.headers, "Access-Control-Expose-Headers"), "Glide-Response");
  // The text is sent as a JSON string, quotes included, to match its content type.
  EXPECT_EQ(std::string(refusal.body.begin(), refusal.body.end()), "\"Command greet not found\"");

  auto bytes = invoke_answer(InvokeResponse{true, Bytes{0, 1}});
  EXPECT_EQ(find_header(bytes.headers, "Glide-Response"), "ok");
  EXPECT_EQ(find_header(bytes.headers, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, (Bytes{0, 1}));
}

TEST(Answers, FallbackScriptsAreSafeScriptText) {
  auto call = call_of("greet", "glide://localhost");
  EXPECT_EQ(callback_script(call, reject("Command greet not found")),
            "window.__GLIDE_INTERNALS__.runCallback(2, \"Command greet not found\");");
  // Success uses the callback id 1, and raw bytes become an array of numbers, as script text can't
  // carry them directly.
  EXPECT_EQ(callback_script(call, InvokeResponse{true, Bytes{7}}),
            "window.__GLIDE_INTERNALS__.runCallback(1, [7]);");
  // Line separators and broken UTF-8 from a page never break the script.
  EXPECT_EQ(console_error_script("a\"</script>\xE2\x80\xA8\xFF"),
            "console.error(\"a\\\"</script>\\u2028\\ufffd\");");
}

}  // namespace
}  // namespace vantaglide::shell::bridge
