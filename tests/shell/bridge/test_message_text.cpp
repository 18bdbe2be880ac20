// What the "ipc" script message handler takes from the engine's value: a
// real engine context (no display needed), values as a page could post
// them.
#include "shell/bridge/message_text.hpp"

#include "shell/bridge/fallback_message.hpp"
#include "shell/bridge/json_events.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantaglide::shell::bridge {
namespace {

class MessageText : public testing::Test {
 protected:
  GObjectPtr<JSCValue> value(const char* script) {
    GObjectPtr<JSCValue> made(jsc_context_evaluate(context_.get(), script, -1));
    EXPECT_TRUE(made);
    return made;
  }

  GObjectPtr<JSCContext> context_{jsc_context_new()};
};

TEST_F(MessageText, AStringIsTheMessage) {
  for (const char* script : {"'{\"cmd\":\"greet\"}'", "''", "'caf\\u00e9 \\u{1F600}'"}) {
    SCOPED_TRACE(script);
    auto source = value(script);
    g_autofree char* expected = jsc_value_to_string(source.get());
    auto text = script_message_text(source.get());
    ASSERT_TRUE(text) << text.error();
    EXPECT_STREQ(text->get(), expected);
  }
}

// The engine carries a string repeated in an array once: converting such an
// array would make 64 times the text that was posted. Nothing but a string
// is converted, however small it is.
TEST_F(MessageText, AnythingButAStringIsRefusedUnconverted) {
  value("globalThis.converted = 0; globalThis.big = 'x'.repeat(8 << 20);");
  for (const char* script : {"Array(64).fill(big)",
                             "[1, 2]",
                             "({toString() { ++converted; return '{}'; }})",
                             "new String('{}')",
                             "42",
                             "true",
                             "null",
                             "undefined",
                             "({})"}) {
    SCOPED_TRACE(script);
    auto message = value(script);
    auto text = script_message_text(message.get());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), not_a_text_message_error());
  }
  auto converted = value("converted");
  EXPECT_EQ(jsc_value_to_int32(converted.get()), 0) << "a value's toString ran";
  EXPECT_FALSE(script_message_text(nullptr));
}

TEST_F(MessageText, AStringOverTheBoundIsRefusedByItsLength) {
  const std::string at = "'x'.repeat(" + std::to_string(kMaxCallTextBytes) + ")";
  const std::string over = "'x'.repeat(" + std::to_string(kMaxCallTextBytes + 1) + ")";
  auto fits = script_message_text(value(at.c_str()).get());
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(std::string(fits->get()).size(), kMaxCallTextBytes);
  auto refused = script_message_text(value(over.c_str()).get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), oversized_message_error());
}

}  // namespace
}  // namespace vantaglide::shell::bridge
