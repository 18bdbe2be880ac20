/*
 * Covers the life of a temporary directory: where it may go, how it is named and made, and when it
 * is deleted. The environment is first read into a plain struct, from which a separate step
 * derives an ordered list of parent directories, so that step can be tested without touching real
 * variables. Creation joins a prefix to a six-character suffix and draws again only when the name
 * is taken; the source of suffixes can be passed in, which lets collisions be scripted. An owning
 * object then deletes the tree when it goes out of scope.
 */
#include "update/install/temp_dir.hpp"

#include "update/test_install_fixture.hpp"

#include <sys/stat.h>

#include <regex>
#include <set>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

// The list has three places in fixed order: temporary directory, cache, directory of the installed
// file. An unknown cache leaves its place empty instead of moving the others up. A relative
// XDG_CACHE_HOME falls back to `.cache` under the home directory.
TEST(CandidateLocations, FollowTheEnvironmentInOrder) {
  struct Case {
    std::string name;
    LocationEnvironment env;
    fs::path install_path;
    std::vector<std::optional<fs::path>> expected;
  };
  const std::vector<Case> cases{
      {"defaults", {std::nullopt, std::nullopt, "/home/u"}, "/opt/App.AppImage",
       {"/tmp", "/home/u/.cache", "/opt"}},
      {"TMPDIR and an absolute cache", {"/var/tmp", "/x/cache", "/home/u"}, "/home/u/Apps/App.AppImage",
       {"/var/tmp", "/x/cache", "/home/u/Apps"}},
      {"relative XDG_CACHE_HOME is ignored", {std::nullopt, "rel/cache", "/home/u"}, "/a/b",
       {"/tmp", "/home/u/.cache", "/a"}},
      {"no home directory known", {std::nullopt, std::nullopt, std::nullopt}, "/a/b",
       {"/tmp", std::nullopt, "/a"}},
      {"XDG_CACHE_HOME without a home", {std::nullopt, "/c", std::nullopt}, "/a/b", {"/tmp", "/c", "/a"}},
      {"a bare file name lies in the working directory", {std::nullopt, std::nullopt, "/h"}, "App.AppImage",
       {"/tmp", "/h/.cache", "."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_locations(c.env, c.install_path), c.expected) << c.name;
  }
}

TEST(CandidateLocations, ReadFromTheEnvironmentAndTheUserDatabase) {
  {
    ScopedVariable tmpdir("TMPDIR", "/var/tmp"), cache("XDG_CACHE_HOME", "/c"), home("HOME", "/h");
    auto env = read_location_environment();
    EXPECT_EQ(env.tmpdir, "/var/tmp");
    EXPECT_EQ(env.xdg_cache_home, "/c");
    EXPECT_EQ(env.home, "/h");
  }
  {
    // Unset or empty variables count as absent; the home directory then
    // comes from the user database.
    ScopedVariable tmpdir("TMPDIR", ""), cache("XDG_CACHE_HOME", std::nullopt), home("HOME", std::nullopt);
    auto env = read_location_environment();
    EXPECT_EQ(env.tmpdir, std::nullopt);
    EXPECT_EQ(env.xdg_cache_home, std::nullopt);
    ASSERT_TRUE(env.home);
    EXPECT_TRUE(fs::path(*env.home).is_absolute());
  }
}

TEST(TempDirCreation, NamesArePrefixPlusSixAlphanumericsAndHonourTheUmask) {
  Scratch scratch;
  const std::regex shape("vg-prefix-[A-Za-z0-9]{6}");
  // The directory is asked for with 0777 and the mask takes its bits away: 022 gives 0755, 077
  // gives 0700 and 0 leaves 0777. A caller that needs privacy cannot rely on this function alone.
  for (mode_t umask_value : {022, 077, 0}) {
    mode_t previous = ::umask(umask_value);
    auto made = create_temp_dir(scratch.path(), "vg-prefix-");
    ::umask(previous);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->parent_path(), scratch.path());
    EXPECT_TRUE(std::regex_match(made->filename().string(), shape)) << *made;
    EXPECT_EQ(mode_of(*made), 0777 & ~umask_value);
  }
}

TEST(TempDirCreation, DrawsAgainWhileTheNameIsTakenAndGivesUpAfter65536Tries) {
  Scratch scratch;
  fs::create_directory(scratch / "p-AAAAAA");
  // The first two draws hit the existing `p-AAAAAA` and the third is free, so exactly three are
  // used. A fourth would make at() throw.
  std::vector<std::string> draws{"AAAAAA", "AAAAAA", "BBBBBB"};
  std::size_t next = 0;
  auto made = create_temp_dir(scratch.path(), "p-", [&] { return draws.at(next++); });
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, scratch / "p-BBBBBB");
  EXPECT_EQ(next, 3u);

  int calls = 0;
  // Each draw returns the taken name, so only the limit on tries ends the loop.
  auto exhausted = create_temp_dir(scratch.path(), "p-", [&] {
    ++calls;
    return std::string("AAAAAA");
  });
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().kind, ErrorKind::Io);
  EXPECT_EQ(exhausted.error().message, "too many temporary files exist");
  EXPECT_EQ(calls, 65536);
}

// Only a taken name is worth another draw. A missing parent, or a file in its place, fails with
// the system's text and error number.
TEST(TempDirCreation, OtherFailuresAreOsErrors) {
  Scratch scratch;
  auto missing = create_temp_dir(scratch / "missing", "p-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  write_file(scratch / "file", "x");
  auto not_dir = create_temp_dir(scratch / "file", "p-");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "Not a directory (os error 20)");
}

TEST(TempDirCreation, RandomSuffixesUseTheWholeAlphabet) {
  std::set<char> seen;
  std::set<std::string> suffixes;
  for (int i = 0; i < 2000; ++i) {
    std::string suffix = random_temp_suffix();
    ASSERT_EQ(suffix.size(), 6u);
    for (char c : suffix) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // may hold.
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << suffix;
      seen.insert(c);
    }
    suffixes.insert(suffix);
  }
  // 26 capitals, 26 small letters and 10 digits. With 12000 characters drawn, each should turn up
  // about 190 times, so a missing one points to a gap in the alphabet.
  EXPECT_EQ(seen.size(), 62u);
  // Leaves room for up to nine repeats, far more than chance yields among 62^6 possible suffixes.
  EXPECT_GT(suffixes.size(), 1990u);
}

TEST(TempDirOwnership, RemovesTheDirectoryWithItsContentsOnceOnly) {
  Scratch scratch;
  fs::path path = scratch / "owned";
  fs::create_directories(path / "nested");
  write_file(path / "nested" / "file", "x");
  {
    TempDir first(path);
    // Moving hands over the duty to delete. The emptied object must not delete the directory as
    // well, so it tests as false.
    TempDir moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vantaglide::update
