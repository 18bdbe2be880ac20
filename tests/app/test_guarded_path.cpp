/*
 * Builds trees of files, directories and links below the home directory and checks which paths
 * count as guarded for a given user id. The fixture gives each test a fresh directory, insists
 * that this directory is itself guarded, and removes it afterwards. The tests first lay out their
 * entries with the make_ helpers and then ask about the finished tree, because a mode set on a
 * directory late also decides about the files made in it earlier.
 */
#include "app/guarded_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantaglide::app;
namespace fs = std::filesystem;

namespace {

// A directory below the user's home, which only the user (or root) can
// change: the walk from / to it must pass for the cases below to mean
// anything.
class GuardedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    std::string pattern = std::string(home) + "/vg-guarded-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so it needs the string's own buffer,
    // and pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Links in the home's own path are resolved here, so the cases meet only the links they make
    // themselves.
    base = fs::canonical(pattern).string();
    ASSERT_TRUE(guarded_path(base, geteuid())) << base << ": the home must be guarded for this test";
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  std::string make_file(const std::string& relative, mode_t mode = 0644) {
    const std::string path = base + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "module";
    // The mode is set afterwards because the umask cuts the mode of a new file: with 022, 0664
    // would become 0644.
    chmod(path.c_str(), mode);
    return path;
  }
  void make_directory(const std::string& relative, mode_t mode) {
    const std::string path = base + "/" + relative;
    // An existing directory is accepted, so this can also change the mode of one that make_file
    // created.
    fs::create_directories(path);
    chmod(path.c_str(), mode);
  }
  void make_link(const std::string& relative, const std::string& target) {
    fs::create_directories(fs::path(base + "/" + relative).parent_path());
    // The target is stored as given and need not exist; a relative one is resolved from the link's
    // own directory.
    fs::create_symlink(target, base + "/" + relative);
  }

  std::string base;
};

}  // namespace

TEST_F(GuardedPathTest, AFileIsGuardedOnlyWhenNothingOnItsWayIsOpenToOthers) {
  const uid_t me = geteuid();
  make_file("plain/im.so");
  make_file("group-writable/im.so", 0664);
  make_file("open-directory/im.so");
  make_directory("open-directory", 0777);
  make_file("sticky-directory/im.so");
  // The sticky bit stops others from removing or renaming the file, but they can still add
  // entries, and the case expects a refusal.
  make_directory("sticky-directory", 01777);
  make_file("open-below/inner/im.so");
  // Only the outer directory is opened; inner keeps its mode, so looking at the file's direct
  // parent would not be enough.
  make_directory("open-below", 0775);
  make_link("links/to-plain", base + "/plain/im.so");
  make_link("links/relative", "../plain/./im.so");
  make_link("links/through-open", "../open-directory/im.so");
  // The link names itself, so a walk that followed links without a limit would not end.
  make_link("links/loop", "loop");
  make_link("open-directory/link", "../plain/im.so");
  struct Case {
    const char* name;
    std::string path;
    bool guarded;
  };
  const Case cases[] = {
      {"a file in a directory of the user's", base + "/plain/im.so", true},
      {"the same file by a path with . and ..", base + "/plain/./../plain/im.so", true},
      {"a file its group can write", base + "/group-writable/im.so", false},
      {"a file in a directory anyone can write", base + "/open-directory/im.so", false},
      {"a file in a sticky directory anyone can write", base + "/sticky-directory/im.so", false},
      {"a file two levels below a directory its group can write", base + "/open-below/inner/im.so", false},
      {"a link to a guarded file by absolute path", base + "/links/to-plain", true},
      {"a link to a guarded file by relative path", base + "/links/relative", true},
      {"a link into a directory anyone can write", base + "/links/through-open", false},
      {"a link held by a directory anyone can write", base + "/open-directory/link", false},
      {"a link to itself", base + "/links/loop", false},
      {"a missing file", base + "/plain/missing.so", false},
      {"a relative path", "plain/im.so", false},
      {"a file in a directory anyone can write, below /", "/tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(guarded_path(c.path, me), c.guarded) << c.name << ": " << c.path;
}

TEST_F(GuardedPathTest, AFileIsGuardedForItsOwnerAndRootAlone) {
  const std::string path = make_file("theirs/im.so");
  const uid_t someone_else = geteuid() + 4242;
  if (geteuid() == 0) {
    // Root gives the file away: guarded for its new owner, not for root.
    ASSERT_EQ(chown(path.c_str(), someone_else, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(guarded_path(path, 0));
    EXPECT_FALSE(guarded_entry(path, 0));
    EXPECT_TRUE(guarded_path(path, someone_else));
    EXPECT_TRUE(guarded_entry(path, someone_else));
  } else {
    EXPECT_FALSE(guarded_path(path, someone_else));
    EXPECT_FALSE(guarded_entry(path, someone_else));
  }
}
