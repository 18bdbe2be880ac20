#include "shell/bridge/fallback_message.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell::bridge {
namespace {

TEST(FallbackMessage, ReadsEveryField) {
  auto call = parse_fallback_message(
      R"({"cmd":"plugin:__GLIDE_CHANNEL__|fetch","callback":1,"error":4294967295,
          "options":{"headers":{"Glide-Channel-Id":"7"},"customProtocolIpcBlocked":true},
          "payload":{"x":[1,2]},"__GLIDE_INVOKE_KEY__":"k"})",
      "https://app.example/page");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:__GLIDE_CHANNEL__|fetch");
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 4294967295u);
  EXPECT_EQ(call->url, "https://app.example/page");
  EXPECT_EQ(call->invoke_key, "k");
  EXPECT_EQ(call->transport, Transport::Fallback);
  ASSERT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers[0], (std::pair<std::string, std::string>{"Glide-Channel-Id", "7"}));
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::parse(R"({"x":[1,2]})"));
}

TEST(FallbackMessage, OptionsAndPayloadMayBeLeftOut) {
  auto call = parse_fallback_message(R"({"cmd":"greet","callback":0,"error":0,"options":null,"__GLIDE_INVOKE_KEY__":""})", "");
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(call->headers.empty());
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::object());
}

struct Bad {
  const char* name;
  const char* text;
  const char* expected;  // a part of the error text
};

class FallbackMessageErrors : public testing::TestWithParam<Bad> {};

TEST_P(FallbackMessageErrors, ExplainWhatIsWrong) {
  auto call = parse_fallback_message(GetParam().text, "glide://localhost");
  ASSERT_FALSE(call);
  EXPECT_NE(call.error().find(GetParam().expected), std::string::npos) << call.error();
}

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

}  // namespace
}  // namespace vantaglide::shell::bridge
