/*
 * Follows a package's signed comment from signature to decision: the signature is verified, the
 * tab-separated `name:value` fields of its comment are read into an optional version and kind, and
 * these are compared with what the manifest offers. Each stage returns either a value or an error,
 * and the tables compare the error texts word for word. The reader and the checker are first fed
 * by hand, without keys; the last test signs real bytes and runs verification and reading in
 * sequence. An absent field is kept apart from an empty one, because absence is accepted while an
 * empty value is refused.
 */
#include "update/download/minisign.hpp"
#include "update/download/release_facts.hpp"

#include "update/test_minisign_tool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantaglide::update {
namespace {

using test::tool::base64_encode;
using test::tool::bytes_of;
using test::tool::MinisignKey;
using test::tool::TempDir;

using Field = std::optional<std::string>;

// Only a tab ends a field, and the name is everything before the first colon, compared exactly. So
// `version:1.0.19:extra` yields `1.0.19:extra`, `version :9.9.9` has the unknown name `version `
// and is passed over, and `plain words` has no colon and is skipped.
TEST(ReadReleaseFacts, FindsVersionAndKindAmongOtherFields) {
  struct Case {
    std::string name;
    std::string comment;
    // Nothing means the comment has no such field; an empty string means the field is there with
    // no text after its colon.
    Field version, kind;
  };
  // Values are never trimmed. In the case with CR before a field, the text after the tab is
  // `version:1.0.19\rkind:deb`; CR is not a separator, so the version swallows the rest and kind
  // stays absent.
  const Case cases[] = {
      {"minisign's own fields only", "timestamp:1765843200\tfile:vantaglide_1.0.19_amd64.deb\thashed",
       std::nullopt, std::nullopt},
      {"release tool's fields after minisign's",
       "timestamp:1765843200\tfile:vantaglide_1.0.19_amd64.deb\thashed\tversion:1.0.19\tkind:deb", "1.0.19",
       "deb"},
      {"any order", "kind:rpm\tversion:2.0.0-rc.1+7\ttimestamp:1", "2.0.0-rc.1+7", "rpm"},
      {"unknown fields ignored", "channel:beta\tversion:1.0.19\tnote:a:b\tplain words", "1.0.19", std::nullopt},
      {"names that only start like one", "versions:9.9.9\tkinds:deb\tkind2:rpm", std::nullopt, std::nullopt},
      {"names that only end like one", "my-version:9.9.9\tsubkind:deb", std::nullopt, std::nullopt},
      {"names in other letter case", "Version:9.9.9\tKIND:deb", std::nullopt, std::nullopt},
      {"a name with a space before the colon", "version :9.9.9\t kind:deb", std::nullopt, std::nullopt},
      {"empty values", "version:\tkind:", "", ""},
      {"a value holding a colon", "version:1.0.19:extra", "1.0.19:extra", std::nullopt},
      {"a value keeps its spaces", "version: 1.0.19 ", " 1.0.19 ", std::nullopt},
      {"CR stays part of the value", "version:1.0.19\r\tkind:deb\r", "1.0.19\r", "deb\r"},
      {"CR before a field hides it", "timestamp:1\r\tversion:1.0.19\rkind:deb", "1.0.19\rkind:deb",
       std::nullopt},
      {"a free-text comment", "release 1.0.19 for deb", std::nullopt, std::nullopt},
      {"an empty comment", "", std::nullopt, std::nullopt},
      {"empty fields between tabs", "\t\tversion:1.0.19\t\t", "1.0.19", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto facts = read_release_facts(c.comment);
    // Stops before the result is dereferenced. The text after << is built only on failure, so
    // error() is not called on a result that holds a value.
    ASSERT_TRUE(facts) << c.name << ": " << facts.error().message;
    EXPECT_EQ(facts->version, c.version) << c.name;
    EXPECT_EQ(facts->kind, c.kind) << c.name;
  }
}

// A repeat is an error even when both values are equal or both empty. Taking the first or the last
// silently would make the outcome depend on order: `version:1.0.17` and `version:9.9.9` could each
// win.
TEST(ReadReleaseFacts, RefusesAFieldGivenTwice) {
  const struct {
    std::string comment;
    std::string message;
  } cases[] = {
      {"version:1.0.19\tkind:deb\tversion:1.0.19", "the package's signature names `version` more than once"},
      {"version:1.0.17\tversion:9.9.9", "the package's signature names `version` more than once"},
      {"kind:deb\tkind:appimage", "the package's signature names `kind` more than once"},
      {"kind:\tkind:", "the package's signature names `kind` more than once"},
  };
  for (const auto& c : cases) {
    const auto facts = read_release_facts(c.comment);
    ASSERT_FALSE(facts) << c.comment;
    EXPECT_EQ(facts.error().kind, ErrorKind::ReleaseFacts);
    EXPECT_EQ(facts.error().message, c.message);
  }
}

TEST(CheckReleaseFacts, SignedVersionAndKindMustFitTheUpdate) {
  struct Case {
    std::string name;
    ReleaseFacts facts;
    ExpectedRelease expected;
    std::optional<std::string> refusal;  // nothing: accepted
  };
  // In order: the version offered, the version running, the kind of this copy. When the running
  // version is nothing, the check for being newer is skipped, which lets 1.0.17 through in one
  // case below.
  const ExpectedRelease deb_update{"1.0.19", "1.0.18", "deb"};
  const Case cases[] = {
      {"no fields", {}, deb_update, std::nullopt},
      {"matching version and kind", {"1.0.19", "deb"}, deb_update, std::nullopt},
      {"leading v's ignored", {"vv1.0.19", std::nullopt}, deb_update, std::nullopt},
      {"kind only", {std::nullopt, "deb"}, deb_update, std::nullopt},
      {"an older release under a newer number", {"1.0.17", "deb"}, {"9.9.9", "1.0.18", "deb"},
       "the package is signed for version 1.0.17, but the manifest offers version 9.9.9"},
      {"other build metadata", {"1.0.19+2", std::nullopt}, deb_update,
       "the package is signed for version 1.0.19+2, but the manifest offers version 1.0.19"},
      {"pre-release of the offered version", {"1.0.19-rc.1", std::nullopt}, deb_update,
       "the package is signed for version 1.0.19-rc.1, but the manifest offers version 1.0.19"},
      {"empty version", {"", std::nullopt}, deb_update,
       "the package is signed for version , but the manifest offers version 1.0.19"},
      {"version with CR", {"1.0.19\r", std::nullopt}, deb_update,
       "the package is signed for version 1.0.19\r, but the manifest offers version 1.0.19"},
      {"version with a space", {" 1.0.19", std::nullopt}, deb_update,
       "the package is signed for version  1.0.19, but the manifest offers version 1.0.19"},
      {"same as running", {"1.0.18", std::nullopt}, {"1.0.18", "1.0.18", "deb"},
       "the package is signed for version 1.0.18, which is not newer than the running version 1.0.18"},
      {"older than running", {"1.0.17", std::nullopt}, {"1.0.17", "1.0.18", "deb"},
       "the package is signed for version 1.0.17, which is not newer than the running version 1.0.18"},
      {"older, when another rule decides what is newer", {"1.0.17", std::nullopt},
       {"1.0.17", std::nullopt, "deb"}, std::nullopt},
      {"deb package for an AppImage copy", {"1.0.19", "deb"}, {"1.0.19", "1.0.18", "appimage"},
       "the package is signed as kind deb, but this copy of the program is kind appimage"},
      {"kind in other letter case", {std::nullopt, "DEB"}, deb_update,
       "the package is signed as kind DEB, but this copy of the program is kind deb"},
      {"empty kind", {std::nullopt, ""}, deb_update,
       "the package is signed as kind , but this copy of the program is kind deb"},
  };
  for (const auto& c : cases) {
    const auto result = check_release_facts(c.facts, c.expected);
    // An accepted case ends here, since the lines below read error(), which only a failed result
    // has.
    if (!c.refusal) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::ReleaseFacts) << c.name;
    EXPECT_EQ(result.error().message, *c.refusal) << c.name;
  }
}

// The trusted comment comes back only from a signature that verified, exactly
// as minisign wrote it.
TEST(VerifySignatureComment, ReturnsTheTrustedCommentMinisignSigned) {
  TempDir dir;
  const auto key = MinisignKey::generate(dir.path / "key");
  const auto text = bytes_of("the package bytes");
  const std::vector<std::uint8_t> package(text.begin(), text.end());
  const std::string comment = "timestamp:1765843200\tfile:vantaglide_1.0.19_amd64.deb\tversion:1.0.19\tkind:deb";
  // Both signature forms the tool can make must hand back the same comment, byte for byte, tabs
  // included, or the fields could not be split afterwards.
  for (bool legacy : {false, true}) {
    const auto signature = base64_encode(key.sign_text(package, legacy, comment));
    const auto verified = verify_signature_comment(package, signature, key.pub_base64);
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_EQ(*verified, comment);
    const auto facts = read_release_facts(*verified);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->version, "1.0.19");
    EXPECT_EQ(facts->kind, "deb");

    // Works on a copy, because the second pass of the loop signs the original package again.
    auto other = package;
    // One flipped bit in the last byte is the only difference from the run above; signature,
    // comment and key stay the same. The caller then gets an error and no comment to read.
    other.back() ^= 1;
    const auto refused = verify_signature_comment(other, signature, key.pub_base64);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The signature verification failed");
  }
}

}  // namespace
}  // namespace vantaglide::update
