// The manifest's `deltas` list and the choice of the delta an AppImage copy
// fetches: only one made from exactly its version and its file's bytes.
#include "update/check/check.hpp"
#include "update/check/manifest.hpp"
#include "update/download/delta_choice.hpp"
#include "update/download/delta_update.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantaglide::update {
namespace {

using nlohmann::json;

// BLAKE2b-512 gives 64 bytes, so 128 hex digits; the 128-bit XXH3 below gives 16 bytes, so 32
// digits.
const std::string kDigestA(128, 'a');
const std::string kDigestB(128, 'b');
const std::string kQuickA(32, 'a');
const std::string kQuickB(32, 'b');

// The size is a json value rather than a number so that tests can pass a string, a fraction or a
// negative.
json delta(std::string from, std::string digest, std::string url, json size = 1000) {
  return {{"from", from}, {"blake2b", digest}, {"url", url}, {"size", size}};
}

// Takes any JSON value as the list, not just an array. The deb entry has no deltas, which lets a
// test see that they stay with their own platform.
json manifest_with(json deltas) {
  return {{"version", "1.0.19"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://dl.example/new.AppImage"}, {"signature", "S"}, {"deltas", deltas}}},
            {"linux-x86_64-deb", {{"url", "https://dl.example/new.deb"}, {"signature", "D"}}}}}};
}

std::vector<Delta> deltas_of(const json& deltas) {
  auto manifest = read_manifest(manifest_with(deltas));
  // EXPECT, not ASSERT, since gtest's fatal assertions need a function returning void. The error
  // is read only when the check fails, and the caller then gets an empty list.
  EXPECT_TRUE(manifest) << manifest.error().message;
  return manifest ? manifest->deltas("linux-x86_64") : std::vector<Delta>{};
}

TEST(DeltaManifest, ReadsEachWellFormedDelta) {
  const auto deltas = deltas_of(json::array({delta("1.0.18", kDigestA, "https://dl.example/18.zst", 123),
                                             delta("1.0.17", std::string(128, 'F'), "https://dl.example/17.zst")}));
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].from.to_string(), "1.0.18");
  EXPECT_EQ(deltas[0].blake2b, kDigestA);
  EXPECT_EQ(deltas[0].url.href(), "https://dl.example/18.zst");
  EXPECT_EQ(deltas[0].size, 123u);
  EXPECT_EQ(deltas[1].blake2b, std::string(128, 'f')) << "hex digits are read in either case";
  // An absent XXH3 is read as an empty string, the same form in which choose_delta gets a delta
  // that names only BLAKE2b.
  EXPECT_TRUE(deltas[0].xxh3.empty());
}

TEST(DeltaManifest, ABaseIsNamedByEitherDigestOrBoth) {
  json by_xxh3 = delta("1.0.18", kDigestA, "https://dl.example/a");
  by_xxh3.erase("blake2b");
  by_xxh3["xxh3"] = std::string(32, 'C');
  json by_both = delta("1.0.18", kDigestA, "https://dl.example/b");
  by_both["xxh3"] = kQuickB;
  const auto deltas = deltas_of(json::array({by_xxh3, by_both}));
  ASSERT_EQ(deltas.size(), 2u);
  // Upper-case C comes back as lower-case c, so later comparisons need not care about the
  // manifest's letter case.
  EXPECT_EQ(deltas[0].xxh3, std::string(32, 'c'));
  EXPECT_TRUE(deltas[0].blake2b.empty());
  EXPECT_EQ(deltas[1].xxh3, kQuickB);
  EXPECT_EQ(deltas[1].blake2b, kDigestA);

  // A malformed digest makes the delta unusable, even beside a good one.
  const json bad_xxh3[] = {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g", kDigestA, 5,
                           nullptr};
  // Each entry keeps its valid BLAKE2b, so the XXH3 alone can be the reason it is left out. A null
  // counts as malformed, not as absent, and kDigestA is refused for its length.
  for (const auto& value : bad_xxh3) {
    json entry = delta("1.0.18", kDigestA, "https://dl.example/a");
    entry["xxh3"] = value;
    EXPECT_TRUE(deltas_of(json::array({entry})).empty()) << value.dump();
  }
  json neither = delta("1.0.18", kDigestA, "https://dl.example/a");
  neither.erase("blake2b");
  EXPECT_TRUE(deltas_of(json::array({neither})).empty());
}

// Nothing about deltas can make a manifest unreadable: a copy that cannot
// use one fetches the whole package, as copies without deltas do.
TEST(DeltaManifest, LeavesOutWhatIsNotADeltaAndKeepsTheManifest) {
  // The array cases spoil single entries: the size, for one, must be a positive whole number, so
  // 0, -5, 1.5 and "100" all fail. The last three values are not arrays at all.
  const json not_deltas[] = {
      json::array({delta("v1.0.18", kDigestA, "https://dl.example/a")}),       // not a strict version
      json::array({delta("1.0", kDigestA, "https://dl.example/a")}),
      json::array({delta("1.0.18", kDigestA.substr(1), "https://dl.example/a")}),  // digest too short
      json::array({delta("1.0.18", std::string(127, 'a') + "g", "https://dl.example/a")}),
      json::array({delta("1.0.18", kDigestA, "not a url")}),
      json::array({delta("1.0.18", kDigestA, "https://dl.example/a", 0)}),
      json::array({delta("1.0.18", kDigestA, "https://dl.example/a", -5)}),
      json::array({delta("1.0.18", kDigestA, "https://dl.example/a", "100")}),
      json::array({delta("1.0.18", kDigestA, "https://dl.example/a", 1.5)}),
      json::array({json{{"from", "1.0.18"}, {"url", "https://dl.example/a"}, {"size", 1}}}),
      json::array({"1.0.18", 5, nullptr, json::array()}),
      json::object({{"from", "1.0.18"}}),
      "deltas",
      nullptr,
  };
  for (const auto& value : not_deltas) {
    auto manifest = read_manifest(manifest_with(value));
    ASSERT_TRUE(manifest) << value.dump() << ": " << manifest.error().message;
    EXPECT_TRUE(manifest->deltas("linux-x86_64").empty()) << value.dump();
    // The platform's own URL must still be readable, since a copy without a usable delta fetches
    // the whole package from it.
    EXPECT_EQ(manifest->download_url("linux-x86_64")->href(), "https://dl.example/new.AppImage");
  }
  // A bad entry beside good ones leaves the good ones.
  const auto mixed = deltas_of(json::array({42, delta("1.0.18", kDigestA, "https://dl.example/a")}));
  ASSERT_EQ(mixed.size(), 1u);
}

// The package kind selects the platform entry here, as no explicit platform is given. The AppImage
// gets the one delta, while the deb, whose entry lists none, must not inherit it.
TEST(DeltaManifest, TheCheckCarriesTheResolvedEntrysDeltasOnly) {
  auto manifest = read_manifest(manifest_with(json::array({delta("1.0.18", kDigestA, "https://dl.example/a")})));
  ASSERT_TRUE(manifest);
  auto appimage = resolve_platform(*manifest, std::nullopt, PackageKind::AppImage);
  ASSERT_TRUE(appimage) << appimage.error().message;
  EXPECT_EQ(appimage->deltas.size(), 1u);
  auto deb = resolve_platform(*manifest, std::nullopt, PackageKind::Deb);
  ASSERT_TRUE(deb);
  EXPECT_TRUE(deb->deltas.empty());
}

// The version and URL have to be well formed, because the parse results are dereferenced directly.
// Without the last argument the delta names no XXH3 and is matched by BLAKE2b.
Delta make(std::string from, const std::string& digest, std::string url, std::string xxh3 = {}) {
  return Delta{*parse_version(from), digest, *parse_url(url), 1000, std::move(xxh3)};
}

TEST(DeltaChoice, TakesTheFirstDeltaFromTheRunningVersionAndFileOverHttps) {
  const Version running = *parse_version("1.0.18");
  const std::vector<Delta> deltas = {
      make("1.0.17", kDigestA, "https://dl.example/17"),
      make("1.0.18", kDigestA, "http://dl.example/18-clear"),
      make("1.0.18+build.2", kDigestA, "https://dl.example/18-other-build"),
      make("1.0.18", kDigestB, "https://dl.example/18-other-file"),
      make("1.0.18", kDigestA, "https://dl.example/18"),
      make("1.0.18", kDigestA, "https://dl.example/18-second"),
  };
  // First of two steps: version and transport are filtered here, before any file digest is needed.
  // Of six deltas, 1.0.17, the http one and the one with build metadata drop out, which leaves
  // three in their list order.
  const auto candidates = deltas_from(deltas, running, false);
  ASSERT_EQ(candidates.size(), 3u);

  struct Case {
    std::string running_digest;
    std::optional<std::string> chosen;
  };
  // For digest A the other file's delta is passed over and 18 wins over 18-second because it comes
  // first. An unknown digest and an empty one both choose nothing.
  const Case cases[] = {
      {kDigestA, "https://dl.example/18"},
      {kDigestB, "https://dl.example/18-other-file"},
      {std::string(128, 'c'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_delta(candidates, FileDigests{"", c.running_digest});
    // Fatal on purpose: the body below dereferences c.chosen, which is only valid once both sides
    // agree that there is a value.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.running_digest;
    if (chosen) {
      EXPECT_EQ(chosen->url.href(), *c.chosen);
    }
  }

  // Plain http only where the settings allow insecure transport.
  EXPECT_EQ(deltas_from(deltas, running, true).size(), 4u);
  // Allowing http loosens the transport rule only; the version must still be the running one.
  EXPECT_TRUE(deltas_from(deltas, *parse_version("1.0.19"), true).empty());
}

// A delta that names an XXH3 is judged by it alone; the others by BLAKE2b,
// which is taken only when some candidate needs it.
TEST(DeltaChoice, XXH3DecidesWhereTheDeltaNamesIt) {
  // The three forms a delta can take: both digests, XXH3 alone, BLAKE2b alone.
  const std::vector<Delta> candidates = {
      make("1.0.18", kDigestA, "https://dl.example/both-a", kQuickA),
      make("1.0.18", "", "https://dl.example/xxh3-b", kQuickB),
      make("1.0.18", kDigestB, "https://dl.example/blake2b-b"),
  };
  struct Case {
    FileDigests running;
    std::optional<std::string> chosen;
  };
  // With quick digest B and BLAKE2b A, both-a is refused although its BLAKE2b matches, since it
  // names an XXH3 that differs; xxh3-b follows and matches. With both digests empty, the empty
  // BLAKE2b of xxh3-b must not count as equal to the empty one of the running file.
  const Case cases[] = {
      {{kQuickA, ""}, "https://dl.example/both-a"},
      {{kQuickA, kDigestB}, "https://dl.example/both-a"},
      {{kQuickB, kDigestA}, "https://dl.example/xxh3-b"},  // a BLAKE2b that matches does not outvote XXH3
      {{std::string(32, 'c'), kDigestB}, "https://dl.example/blake2b-b"},
      {{std::string(32, 'c'), ""}, std::nullopt},  // BLAKE2b not taken
      {{"", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_delta(candidates, c.running);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.running.xxh3 << " " << c.running.blake2b;
    if (chosen) {
      EXPECT_EQ(chosen->url.href(), *c.chosen);
    }
  }
  // The third candidate has no XXH3, so BLAKE2b is needed. The first two both name one, so it is
  // not, even though both-a lists a BLAKE2b as well.
  EXPECT_TRUE(blake2b_needed(candidates));
  EXPECT_FALSE(blake2b_needed(std::span(candidates).first(2)));
  EXPECT_FALSE(blake2b_needed({}));
}

// Fixed outputs pin the byte order and the lower-case digits. If the two 64-bit halves were
// printed the other way round, the result would match no digest made with xxhsum.
TEST(DeltaChoice, XXH3DigestsAreAsXxhsumPrintsThem) {
  // xxhsum -H2 of an empty file and of "abc".
  EXPECT_EQ(xxh3_hex({}), "99aa06d3014798d86001c324468d497f");
  // A std::string gives the length 3 without the terminating null, which would otherwise be hashed
  // too.
  const std::string abc = "abc";
  EXPECT_EQ(xxh3_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "06b05ab6733a618578af5f94892f3950");
}

// The output length is mixed into BLAKE2b's starting state, so a shorter variant is not a prefix
// of this digest and could not be compared with what b2sum prints by default.
TEST(DeltaChoice, DigestsAreBlake2b512AsB2sumPrintsThem) {
  // b2sum of an empty file and of "abc".
  EXPECT_EQ(blake2b_hex({}),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1"
            "448b755d56f701afe9be2ce");
  const std::string abc = "abc";
  EXPECT_EQ(blake2b_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8"
            "dbf1925ab92386edd4009923");
}

}  // namespace
}  // namespace vantaglide::update
