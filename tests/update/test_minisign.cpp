/*
 * Checks verify_signature against signatures from a signing tool, and then against copies damaged
 * in one chosen place. Two key pairs are made once for the suite. Tests sign a small package, take
 * the text apart with split, change a line or its decoded blob and join it again. The fixture's
 * verify then wraps both texts in the outer base64 layer that verify_signature expects, and
 * expect_failure compares error kind and message exactly. Tests of that outer layer call
 * verify_signature directly.
 */
#include "update/download/minisign.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_minisign_tool.hpp"

namespace vantaglide::update {
namespace {

using test::tool::base64_decode;
using test::tool::base64_encode;
using test::tool::bytes_of;

// Callers see these texts, and the tests compare them in full. Which one appears also tells how
// far verification got: form, algorithm, key id or the signature itself.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";

// Byte offsets inside the decoded blobs.
constexpr std::size_t kAlgorithm = 0;
// Both blobs begin with 2 algorithm bytes and 8 key id bytes. A signature blob is thus 10 + 64 =
// 74 bytes and a public key blob 10 + 32 = 42, which is why the structure tests cut them to 73 and
// 41.
constexpr std::size_t kKeyId = 2;
constexpr std::size_t kPayload = 10;  // the Ed25519 key or signature

// Keeps the piece after the last line feed even when it is empty: "a\n" gives {"a", ""}, and ""
// gives {""}. That lets join restore the text exactly, and it makes a signature text of four
// closed lines split into five pieces.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Puts the separator only between pieces, so join(split(text)) equals text. Another separator
// changes the line ends and nothing else.
std::string join(const std::vector<std::string>& lines, std::string_view separator = "\n") {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// Changes line `index` of a minisign text by editing its decoded blob.
std::string edit_blob(const std::string& text, std::size_t index,
                      const std::function<void(std::string&)>& edit) {
  auto lines = split(text);
  // The edit is made on decoded bytes and encoded again, so the line stays valid base64 and the
  // verifier gets as far as the changed field.
  std::string blob = base64_decode(lines.at(index));
  edit(blob);
  lines[index] = base64_encode(blob);
  return join(lines);
}

// Flips the lowest bit of one decoded byte: 'E' (0x45) becomes 'D' (0x44), so the algorithm "ED"
// turns into "DD". `line` counts from 0, and at() throws when the byte lies outside the blob.
std::string flip_bit(const std::string& text, std::size_t line, std::size_t byte) {
  return edit_blob(text, line, [byte](std::string& blob) { blob.at(byte) ^= 0x01; });
}

// Keys are shared by all tests of the suite, so tests must not change them; they edit copies of
// the texts. The pointers are valid only between SetUpTestSuite and TearDownTestSuite.
class VerifySignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::tool::TempDir();
    key_ = new test::tool::MinisignKey(test::tool::MinisignKey::generate(dir_->path / "release"));
    other_key_ = new test::tool::MinisignKey(test::tool::MinisignKey::generate(dir_->path / "other"));
  }
  static void TearDownTestSuite() {
    // Deleted in reverse order of creation, so the directory goes last, after the keys that were
    // generated inside it.
    delete other_key_;
    delete key_;
    delete dir_;
  }

  static Result<void> verify(std::string_view package, const std::string& sig_text,
                             const std::string& pub_text) {
    return verify_signature(bytes_of(package), base64_encode(sig_text), base64_encode(pub_text));
  }

  static void expect_failure(const Result<void>& result, ErrorKind kind, std::string_view message) {
    // Fatal, because error() may be read only on a failed result. It leaves this helper but not
    // the calling test, so a loop goes on to its next case.
    ASSERT_FALSE(result) << "expected: " << message;
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().message, message);
  }

  static inline test::tool::TempDir* dir_ = nullptr;
  static inline test::tool::MinisignKey* key_ = nullptr;
  static inline test::tool::MinisignKey* other_key_ = nullptr;
  // The length is given because the content holds a NUL byte: without it the string would stop
  // after 37 of its 40 bytes. The tail checks that packages are treated as binary data.
  const std::string package_ = std::string("vantaglide_1.0.19_amd64.deb contents\n\x00\x01\xff", 40);
};

TEST_F(VerifySignature, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
  for (bool legacy : {false, true}) {
    const std::string sig = key_->sign_text(bytes_of(package_), legacy);
    // Makes sure the tool really produced the intended mode. In minisign "Ed" signs the package
    // bytes themselves and "ED" signs their BLAKE2b hash, so the two take different paths through
    // the verifier.
    EXPECT_EQ(base64_decode(split(sig)[1]).substr(0, 2), legacy ? "Ed" : "ED");
    const auto result = verify(package_, sig, key_->pub_text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(result) << (legacy ? "legacy: " : "pre-hashed: ") << result.error().message;
  }
}

// Zero bytes are a valid message in both modes, so an empty package must not be mistaken for a
// missing one.
TEST_F(VerifySignature, AcceptsAnEmptyPackage) {
  for (bool legacy : {false, true}) {
    const auto result = verify("", key_->sign_text({}, legacy), key_->pub_text);
    EXPECT_TRUE(result) << result.error().message;
  }
}

TEST_F(VerifySignature, RejectsAChangedPackage) {
  for (bool legacy : {false, true}) {
    const std::string sig = key_->sign_text(bytes_of(package_), legacy);
    std::string changed = package_;
    // Turns the 't' (0x74) into 'T' (0x54) and leaves the length alone; the second check below
    // changes the length instead.
    changed[3] ^= 0x20;
    expect_failure(verify(changed, sig, key_->pub_text), ErrorKind::Signature, kFailed);
    expect_failure(verify(package_ + "x", sig, key_->pub_text), ErrorKind::Signature, kFailed);
  }
}

TEST_F(VerifySignature, IgnoresLinesAfterTheFourth) {
  const std::string sig = key_->sign_text(bytes_of(package_));
  ASSERT_EQ(split(sig).size(), 5u);  // four lines, each closed by a line feed
  // No signature covers these extra lines, and they change nothing about the result.
  EXPECT_TRUE(verify(package_, sig + "a fifth line\n", key_->pub_text));
  EXPECT_TRUE(verify(package_, sig + "\n\n", key_->pub_text));
  // The same for a key text with more than two lines.
  EXPECT_TRUE(verify(package_, sig, key_->pub_text + "more\n"));
}

TEST_F(VerifySignature, AcceptsFourLinesWithoutAFinalLineFeed) {
  std::string sig = key_->sign_text(bytes_of(package_));
  // Drops the last line feed, so the text splits into exactly four pieces with no empty fifth.
  sig.pop_back();
  EXPECT_TRUE(verify(package_, sig, key_->pub_text));
}

TEST_F(VerifySignature, ToleratesAnyUtf8InTheUntrustedComment) {
  auto lines = split(key_->sign_text(bytes_of(package_)));
  // Has UTF-8 sequences of two, four and three bytes and two NULs, one of them at the very end.
  // The explicit length of 36 keeps the NULs in the string. This comment is not signed, so
  // replacing it must leave the signature valid.
  lines[0] = std::string("untrusted comment: caf\xc3\xa9 \x00 \xf0\x9f\x94\x91 \xef\xbf\xbf\x00", 36);
  EXPECT_TRUE(verify(package_, join(lines), key_->pub_text));
}

TEST_F(VerifySignature, RejectsBrokenStructure) {
  const std::string sig = key_->sign_text(bytes_of(package_));
  const auto lines = split(sig);
  // Works on a copy, so each case differs from the good text in one line only.
  const auto with_line = [&](std::size_t index, const std::string& value) {
    auto copy = lines;
    copy[index] = value;
    return join(copy);
  };
  // One byte less than the 74 of a whole signature blob. The base64 itself is valid, so the length
  // check has to catch it.
  const std::string truncated_blob = base64_encode(base64_decode(lines[1]).substr(0, 73));
  const std::string long_global = base64_encode(base64_decode(lines[3]) + "x");
  // The global signature has 64 bytes, and 64 = 21 * 3 + 1, so its base64 ends in "==" and the
  // search finds a padding character.
  const std::string unpadded = lines[3].substr(0, lines[3].find('='));
  const std::string cases[] = {
      join(lines, "\r\n"),                                          // CR LF line ends
      with_line(2, "trusted comment:release 1.0.19"),               // no space after the colon
      with_line(2, "trusted comment:"),                             // shorter than the prefix
      with_line(2, "Trusted comment: release 1.0.19"),              // prefix in other case
      with_line(2, "trusted  comment: x"),
      with_line(1, truncated_blob),                                 // 73 bytes
      with_line(1, lines[1] + "\r"),
      with_line(3, long_global),                                    // 65 bytes
      with_line(3, unpadded),                                       // padding missing
      with_line(3, " " + lines[3]),
      lines[0] + "\n" + lines[1] + "\n" + lines[2],                 // three lines
      lines[0] + "\n" + lines[1],                                   // two lines
      lines[0],                                                     // one line
      "",
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken);
    expect_failure(verify(package_, broken, key_->pub_text), ErrorKind::Signature,
                   kInvalidEncoding);
  }
}

TEST_F(VerifySignature, RejectsABrokenPublicKey) {
  const auto lines = split(key_->pub_text);
  const std::string sig = key_->sign_text(bytes_of(package_));
  // In order: carriage returns left on the lines, no second line, an empty second line, and blobs
  // of 41 and 43 bytes instead of 42.
  const std::string cases[] = {
      lines[0] + "\r\n" + lines[1] + "\r\n",
      lines[0],
      lines[0] + "\n",
      lines[0] + "\n" + base64_encode(base64_decode(lines[1]).substr(0, 41)) + "\n",
      lines[0] + "\n" + base64_encode(base64_decode(lines[1]) + "x") + "\n",
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken);
    expect_failure(verify(package_, sig, broken), ErrorKind::Signature, kInvalidEncoding);
  }
}

TEST_F(VerifySignature, ChecksTheKeyBeforeTheSignature) {
  // A broken key is reported even when the signature is broken too.
  expect_failure(verify(package_, "garbage", "untrusted comment\n"), ErrorKind::Signature,
                 kInvalidEncoding);
  // Both arguments are bad in ways that can be told apart. The key "Zg" lacks its "==", while the
  // signature has characters outside the base64 alphabet. Getting the padding message shows that
  // the key was decoded first.
  const auto result = verify_signature(bytes_of(package_), "not base64!", "Zg");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid padding");
}

struct AlgorithmCase {
  char first;
  char second;
};

TEST_F(VerifySignature, AcceptsOnlyTheTwoAlgorithms) {
  const std::string sig = key_->sign_text(bytes_of(package_));
  // Covers a wrong second letter, other letter cases, the swapped pair and two NULs, so the
  // comparison must be exact on both bytes.
  const AlgorithmCase bad[] = {{'E', 'x'}, {'e', 'D'}, {'e', 'd'}, {'D', 'E'}, {'\0', '\0'}};
  for (const auto& c : bad) {
    // The algorithm sits at the same offset in both blobs, so one edit serves the signature and
    // the key.
    const auto set_algorithm = [&](std::string& blob) {
      blob[kAlgorithm] = c.first;
      blob[kAlgorithm + 1] = c.second;
    };
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces. The braces build a string of two characters even when both are NUL.
    SCOPED_TRACE((std::string{c.first, c.second}));
    expect_failure(verify(package_, edit_blob(sig, 1, set_algorithm), key_->pub_text),
                   ErrorKind::Signature, kUnsupported);
    expect_failure(verify(package_, sig, edit_blob(key_->pub_text, 1, set_algorithm)),
                   ErrorKind::Signature, kUnsupported);
  }
}

TEST_F(VerifySignature, TakesTheModeFromTheSignatureOnly) {
  // The key's algorithm bytes are checked for form only.
  const auto set_ed = [](std::string& blob) { blob[kAlgorithm + 1] = 'D'; };
  const std::string legacy = key_->sign_text(bytes_of(package_), true);
  // The key now says "ED" but the signature says "Ed", and it still verifies as a legacy one.
  EXPECT_TRUE(verify(package_, legacy, edit_blob(key_->pub_text, 1, set_ed)));
  // Relabelling a signature's mode breaks it.
  const auto set_legacy = [](std::string& blob) { blob[kAlgorithm + 1] = 'd'; };
  const std::string prehashed = key_->sign_text(bytes_of(package_));
  // The signature was made over the hash of the package. Labelled "Ed", it is checked against the
  // package bytes instead, so it cannot match.
  expect_failure(verify(package_, edit_blob(prehashed, 1, set_legacy), key_->pub_text),
                 ErrorKind::Signature, kFailed);
}

TEST_F(VerifySignature, RejectsASignatureOfAnotherKey) {
  const std::string sig = other_key_->sign_text(bytes_of(package_));
  expect_failure(verify(package_, sig, key_->pub_text), ErrorKind::Signature, kOtherKey);
  // Key ids are compared before any arithmetic: a forged signature
  // carrying our key id is refused by the signature check instead.
  const std::string our_id = base64_decode(split(key_->pub_text)[1]).substr(kKeyId, 8);
  // Overwrites bytes 2 to 9 only. The id now matches our key, but the signature was still made
  // with the other one.
  const auto relabel = [&](std::string& blob) { blob.replace(kKeyId, 8, our_id); };
  expect_failure(verify(package_, edit_blob(sig, 1, relabel), key_->pub_text),
                 ErrorKind::Signature, kFailed);
}

// Says where to flip one bit: `in_key` picks the key text or the signature text, `line` the line
// counted from 0, and `byte` the offset in that line's decoded blob.
struct FlipCase {
  const char* field;
  bool in_key;
  std::size_t line;
  std::size_t byte;
  std::string_view message;
};

TEST_F(VerifySignature, RejectsOneFlippedBitInEveryField) {
  const FlipCase cases[] = {
      {"signature algorithm", false, 1, kAlgorithm, kUnsupported},
      {"signature key id", false, 1, kKeyId + 7, kOtherKey},
      {"signature R", false, 1, kPayload, kFailed},
      {"signature S", false, 1, kPayload + 40, kFailed},
      {"global signature R", false, 3, 5, kFailed},
      {"global signature S", false, 3, 63, kFailed},
      {"key algorithm", true, 1, kAlgorithm, kUnsupported},
      {"key id", true, 1, kKeyId, kOtherKey},
      {"key", true, 1, kPayload + 12, kFailed},
  };
  for (bool legacy : {false, true}) {
    const std::string sig = key_->sign_text(bytes_of(package_), legacy);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.field) + (legacy ? " (legacy)" : ""));
      // Only one of the two texts is changed; the other stays as the tool made it.
      const std::string sig_text = c.in_key ? sig : flip_bit(sig, c.line, c.byte);
      const std::string key_text =
          c.in_key ? flip_bit(key_->pub_text, c.line, c.byte) : key_->pub_text;
      expect_failure(verify(package_, sig_text, key_text), ErrorKind::Signature, c.message);
    }
  }
}

TEST_F(VerifySignature, BindsTheTrustedComment) {
  auto lines = split(key_->sign_text(bytes_of(package_)));
  // Pins the comment the tool signed, so that each replacement below is known to differ from it.
  ASSERT_EQ(lines[2], "trusted comment: release 1.0.19");
  // Each replacement keeps the required prefix, so the text still parses and the global signature,
  // which covers this comment, has to refuse it. The blank, the carriage return and the doubled
  // space show that the comment must not be trimmed before the check.
  for (const std::string changed :
       {"trusted comment: release 1.0.18", "trusted comment: release 1.0.19 ",
        "trusted comment: release 1.0.19\r", "trusted comment:  release 1.0.19"}) {
    auto copy = lines;
    copy[2] = changed;
    SCOPED_TRACE(changed);
    expect_failure(verify(package_, join(copy), key_->pub_text), ErrorKind::Signature, kFailed);
  }
}

TEST_F(VerifySignature, RefusesDegenerateKeysAndSignatures) {
  const std::string sig = key_->sign_text(bytes_of(package_));
  // The neutral point as key, with and without the sign bit.
  for (char top : {'\x00', '\x80'}) {
    // The neutral point has y = 1, stored little-endian as 0x01 and 31 zero bytes. The top bit of
    // the last byte holds the sign of x, hence the second round with 0x80.
    const auto neutral = [top](std::string& blob) {
      blob.replace(kPayload, 32, std::string(32, '\0'));
      blob[kPayload] = '\x01';
      blob[kPayload + 31] = top;
    };
    expect_failure(verify(package_, sig, edit_blob(key_->pub_text, 1, neutral)),
                   ErrorKind::Signature, kFailed);
  }
  // S at the group order, and S + order: same arithmetic, other encoding.
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                   0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                   0,    0,    0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0x10};
  // S fills the last 32 bytes of the blob, from offset 42. The length is passed explicitly because
  // the order contains zero bytes.
  const auto s_is_order = [&](std::string& blob) {
    blob.replace(kPayload + 32, 32, reinterpret_cast<const char*>(order), 32);
  };
  expect_failure(verify(package_, edit_blob(sig, 1, s_is_order), key_->pub_text),
                 ErrorKind::Signature, kFailed);
  // Adds the order to S byte by byte, lowest byte first. For example, 0xf0 + 0xed = 0x1dd stores
  // 0xdd and carries 1. S is below the order, which is a little over 2^252, so the sum fits in 32
  // bytes and no carry is left. The equation gives the same points for both values, so only a
  // range check on S can refuse this one.
  const auto s_plus_order = [&](std::string& blob) {
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      // The cast stops a byte of 0x80 or more from being sign-extended where char is signed.
      const unsigned sum = static_cast<unsigned char>(blob[kPayload + 32 + i]) + order[i] + carry;
      blob[kPayload + 32 + i] = static_cast<char>(sum & 0xff);
      carry = sum >> 8;
    }
  };
  expect_failure(verify(package_, edit_blob(sig, 1, s_plus_order), key_->pub_text),
                 ErrorKind::Signature, kFailed);
}

TEST_F(VerifySignature, ReportsALineBreakBeforeDecoding) {
  const std::string sig = key_->sign(bytes_of(package_));
  // insert puts the line feed in front of position `at`, so it ends up at exactly that offset: at
  // the start, inside the text and after its last character. Its character code is the 10 in the
  // message.
  for (std::size_t at : {std::size_t{0}, std::size_t{76}, sig.size()}) {
    std::string broken = sig;
    broken.insert(at, "\n");
    SCOPED_TRACE(at);
    expect_failure(verify_signature(bytes_of(package_), broken, key_->pub_base64),
                   ErrorKind::Base64, fmt::format("Invalid symbol 10, offset {}.", at));
  }
  // Here the line feed is the last character of the key, so the offset reported is size() - 1.
  std::string key = key_->pub_base64 + "\n";
  expect_failure(verify_signature(bytes_of(package_), sig, key), ErrorKind::Base64,
                 fmt::format("Invalid symbol 10, offset {}.", key.size() - 1));
}

TEST_F(VerifySignature, ReportsEveryBase64FaultOfTheSignatureText) {
  const std::string sig = key_->sign(bytes_of(package_));
  ASSERT_EQ(sig.size() % 4, 0u);
  std::string unpadded = sig.substr(0, sig.find('='));
  // Without padding the length may happen to be a multiple of four, which would be valid. Adding
  // "Zg" then leaves a final group of two symbols that lacks its "==".
  if (unpadded.size() % 4 == 0) unpadded += "Zg";
  struct Case {
    std::string text;
    std::string message;
  };
  // In "Zh==" the 'h' has the value 33, binary 100001, but only its top two bits belong to the
  // byte. The other four must be zero, as they are in "Zg==". The first row is one symbol over a
  // multiple of four, and '-' belongs to the URL-safe alphabet only.
  const Case cases[] = {
      {sig + "A", fmt::format("Invalid input length: {}", sig.size() + 1)},
      {unpadded, "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"-" + sig.substr(1), "Invalid symbol 45, offset 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_failure(verify_signature(bytes_of(package_), c.text, key_->pub_base64),
                   ErrorKind::Base64, c.message);
  }
}

TEST_F(VerifySignature, ReportsTextThatIsNotUtf8) {
  const std::string sig = key_->sign(bytes_of(package_));
  // Among them are overlong forms of '/', an encoded surrogate, a value above U+10FFFF, a sequence
  // cut short and a lone continuation byte. The case with a length of 4 has its bad byte after a
  // NUL, so the check must not stop there.
  const std::string not_utf8[] = {"\xff\n",           "\xc0\xaf",         "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "ok \xe2\x82",       "\xe0\x80\xaf",
                                  std::string("ok\0\xfe", 4), "\x80"};
  for (const auto& bytes : not_utf8) {
    // The base64 layer is valid, so decoding succeeds and the UTF-8 check is what fails. The
    // message quotes the encoded text, not the decoded bytes.
    const std::string text = base64_encode(bytes);
    const std::string message = fmt::format(
        "The signature {} could not be decoded, please check if it is a valid base64 string. "
        "The signature must be the contents of the `.sig` file produced by the application "
        "bundler, as a string.",
        text);
    expect_failure(verify_signature(bytes_of(package_), text, key_->pub_base64),
                   ErrorKind::SignatureText, message);
    // For the key, the message quotes the key text.
    expect_failure(verify_signature(bytes_of(package_), sig, text), ErrorKind::SignatureText,
                   message);
  }
}

TEST_F(VerifySignature, DoesNotInterpretTheUntrustedCommentOfTheKey) {
  // The configured key form: a 56-character comment line naming the key id
  // makes 114 bytes of text, 152 base64 symbols without padding.
  auto lines = split(key_->pub_text);
  const std::string id = lines[0].substr(lines[0].rfind(' ') + 1);
  // Pads the id with zeros on the left to 16 digits; it must not be longer, or the subtraction
  // would wrap. The line then has 40 + 16 = 56 characters, and 56 + 1 + 56 + 1 = 114 bytes, which
  // is 38 groups of three and so 152 symbols.
  lines[0] = "untrusted comment: minisign public key: " + std::string(16 - id.size(), '0') + id;
  const std::string key = base64_encode(join(lines));
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find('='), std::string::npos);
  const auto result =
      verify_signature(bytes_of(package_), key_->sign(bytes_of(package_)), key);
  EXPECT_TRUE(result) << result.error().message;
  // Even the usual "untrusted comment:" prefix may be missing from the key's first line.
  lines[0] = "anything at all";
  EXPECT_TRUE(verify(package_, key_->sign_text(bytes_of(package_)), join(lines)));
}

}  // namespace
}  // namespace vantaglide::update
