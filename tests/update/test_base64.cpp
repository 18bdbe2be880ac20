/*
 * Runs tables of text through the strict base64 decoder and through the decoder for single
 * minisign lines, and compares bytes, error messages or plain acceptance. The decoder takes
 * canonical, padded text in the standard alphabet; an error gives the decimal value of the symbol
 * and its offset from zero, or the faulty length. A round trip against the test encoder covers the
 * lengths and byte values the tables leave out.
 */
#include "update/download/base64.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_minisign_tool.hpp"

namespace vantaglide::update {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Valid {
  std::string_view text;
  std::string_view bytes;
};

TEST(DecodeBase64, DecodesCanonicalText) {
  // The rows with zero bytes need the explicit length 4: a string_view made from the literal alone
  // would end at the first NUL and be empty.
  const Valid cases[] = {
      {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},
      {"Zm9v", "foo"},  {"Zm9vYg==", "foob"},  {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"AP8A/w==", std::string_view("\x00\xff\x00\xff", 4)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(as_text(*decoded), c.bytes) << c.text;
  }
}

TEST(DecodeBase64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const auto decoded = decode_base64(test::tool::base64_encode(bytes));
    ASSERT_TRUE(decoded) << "length " << i;
    ASSERT_EQ(as_text(*decoded), bytes);
    // 37 is odd, so i * 37 + 11 takes all 256 byte values before it repeats. The longest text
    // decoded has 299 bytes, which is enough to hold each value.
    bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  }
}

struct Invalid {
  std::string_view text;
  std::string_view message;
};

// In "Zh==" the h stands for 33, binary 100001. Its top two bits complete the one byte and the low
// four must be zero, but they are 0001, hence symbol 104 (h) at offset 1.
TEST(DecodeBase64, ReportsTheFaultWithItsPlace) {
  const Invalid cases[] = {
      // A line feed after the data, and one inside it.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm\n9v", "Invalid symbol 10, offset 2."},
      {"Zm9vYmFy\nZm9v", "Invalid symbol 10, offset 8."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"\xc3\xa9QUFB", "Invalid symbol 195, offset 0."},
      // "=" anywhere but at the end of the last group.
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      // A last group of a single symbol.
      {"Z", "Invalid input length: 1"},
      {"Zm9vZ", "Invalid input length: 5"},
      // Padding missing or of the wrong length.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // Bits of the last symbol that belong to no byte.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().kind, ErrorKind::Base64) << c.text;
    EXPECT_EQ(decoded.error().message, c.message) << c.text;
  }
}

struct Line {
  std::string_view text;
  std::size_t size;
  bool accepted;
};

// The size counts decoded bytes: "Zm9v" passes with 3 and fails with 2 or 4. A trailing carriage
// return, space or line feed fails even where the size would fit, so a caller has to strip the
// line ending first.
TEST(DecodeMinisignLine, AcceptsOnlyTheExpectedSize) {
  const Line cases[] = {
      {"Zm9v", 3, true},      {"Zm8=", 2, true},   {"Zg==", 1, true},  {"", 0, true},
      {"Zm9v", 2, false},     {"Zm9v", 4, false},  {"Zm8", 2, false},  {"Zm8=\r", 2, false},
      {"Zm8= ", 2, false},    {"Zm9v\n", 3, false}, {"Zh==", 1, false}, {"Z", 0, false},
      {"Zm-v", 3, false},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_minisign_line(c.text, c.size);
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.text << " / " << c.size;
    if (decoded) {
      EXPECT_EQ(decoded->size(), c.size);
    }
  }
}

}  // namespace
}  // namespace vantaglide::update
