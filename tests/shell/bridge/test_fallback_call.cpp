// Calls nested a million levels deep, by the script-message fallback and as
// an ipc request body: read, checked and answered (or dropped) without a
// recursion anywhere, so the stack never runs out.
#include "config/app_config.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_call.hpp"
#include "shell/bridge/ipc_request.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell::bridge {
namespace {

// The bridge and the messages must carry the same key, or a call is dropped before it is
// dispatched.
constexpr const char* kKey = "0123456789abcdefghij";
constexpr std::size_t kDeep = 1'000'000;

// The context is built on the first call and reused, while each call returns a new bridge.
std::shared_ptr<PageBridge> program_bridge() {
  static const auto context = config::build_context();
  return build_page_bridge(kKey, compose_transport_script(kKey), *context);
}

// A JSON value nested `depth` levels: arrays, or objects with one key.
std::string nested(std::size_t depth, bool objects, bool closed = true) {
  std::string text;
  // An object level takes six bytes, five to open and one to close, and an array level takes two.
  // For example, depth 2 with objects gives {"a":{"a":0}}.
  text.reserve(depth * (objects ? 6 : 2));
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "0";
  // Left unclosed, the text is still valid up to its last value, so the reader has opened every
  // level before it meets the error.
  if (closed) {
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  }
  return text;
}

// Key and payload are pasted in without escaping, so the key must need none and the payload must
// be JSON text. An unclosed payload therefore breaks the whole message. The payload comes after
// the key here.
std::string fallback_text(const std::string& key, const std::string& payload) {
  return R"({"cmd":"greet","callback":1,"error":2,"__GLIDE_INVOKE_KEY__":")" + key +
         R"(","payload":)" + payload + "}";
}

struct Delivered {
  CallOutcome outcome;
  std::vector<std::string> scripts;
};

// The callback holds a reference to the local result, so it must not run after this function
// returns.
Delivered post(const PageBridge& bridge, const std::string& text, std::string url) {
  Delivered delivered{};
  delivered.outcome = answer_fallback_message(bridge, text, std::move(url), "main",
                                              [&](std::string script) { delivered.scripts.push_back(script); });
  return delivered;
}

TEST(DeepCalls, FallbackMessagesOfAnyDepthAreAnsweredOrDropped) {
  auto bridge = program_bridge();
  // The 2 is the message's error id. Both a refused and an unknown command answer through it, and
  // never through callback 1.
  const std::string not_found = R"(window.__GLIDE_INTERNALS__.runCallback(2, "Command greet not found");)";
  const std::string not_allowed = R"(window.__GLIDE_INTERNALS__.runCallback(2, "Command greet not allowed by ACL");)";
  struct Case {
    std::string name;
    std::string key;
    std::size_t depth;
    bool objects;
    std::string url;
    CallOutcome outcome;
    std::vector<std::string> scripts;
  };
  // A call refused by the access check still counts as dispatched, because it gets an answer. Only
  // the wrong key leads to a drop, and then no script is sent at all.
  const std::vector<Case> cases{
      {"shallow, start page", kKey, 1, false, "glide://localhost", CallOutcome::Dispatched, {not_found}},
      {"deep arrays, start page", kKey, kDeep, false, "glide://localhost/", CallOutcome::Dispatched, {not_found}},
      {"deep objects, hosted page", kKey, kDeep, true, "https://app.example/", CallOutcome::Dispatched,
       {not_allowed}},
      {"deep arrays, wrong key", "not-the-key", kDeep, false, "glide://localhost", CallOutcome::DroppedWrongKey,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivered = post(*bridge, fallback_text(c.key, nested(c.depth, c.objects)), c.url);
    EXPECT_EQ(delivered.outcome, c.outcome);
    EXPECT_EQ(delivered.scripts, c.scripts);
  }
}

TEST(DeepCalls, AnUnclosedDeepMessageIsAParseErrorOnTheConsole) {
  auto delivered = post(*program_bridge(), fallback_text(kKey, nested(kDeep, false, false)), "glide://localhost");
  // Stops the test here if there is no script, since the next line reads the first one.
  ASSERT_EQ(delivered.scripts.size(), 1u);
  // Only the start is compared; the parser's error number and position follow it.
  EXPECT_TRUE(delivered.scripts[0].starts_with("console.error(\"[json.exception.parse_error."))
      << delivered.scripts[0].substr(0, 200);
}

TEST(DeepCalls, AnIpcBodyOfAnyDepthReachesTheChecksAndIsAnswered) {
  auto bridge = program_bridge();
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    std::string body = nested(kDeep, objects);
    SchemeRequest request;
    request.method = "POST";
    // The command is the last part of the URI. The key and the two callback ids travel as headers,
    // so the body is the payload alone.
    request.uri = "ipc://localhost/greet";
    request.headers = {{"Content-Type", "application/json"}, {"Glide-Invoke-Key", kKey},
                       {"Origin", "glide://localhost"}, {"Glide-Callback", "1"}, {"Glide-Error", "2"}};
    request.body.assign(body.begin(), body.end());
    auto step = read_ipc_request(request, true);
    // Reading the call out of the variant below would throw if it held the other alternative.
    ASSERT_TRUE(std::holds_alternative<Invocation>(step));
    int answers = 0;
    std::optional<HttpResponse> answer;
    // The answers are counted because a second one would silently overwrite the first in the
    // optional.
    auto outcome = handle_call(*bridge, std::get<Invocation>(step), "main", [&](InvokeResponse response) {
      ++answers;
      answer = invoke_answer(response);
    });
    EXPECT_EQ(outcome, CallOutcome::Dispatched);
    ASSERT_EQ(answers, 1);
    // The body is JSON, so the error text arrives with its quotation marks.
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "\"Command greet not found\"");
  }
}

}  // namespace
}  // namespace vantaglide::shell::bridge
