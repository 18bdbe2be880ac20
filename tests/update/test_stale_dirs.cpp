// Directories interrupted updates left behind: which ones count as stale
// (pure), and their removal from real directories, with locks held by this
// process standing in for a live update.
#include "update/install/stale_dirs.hpp"

#include "update/install/appimage.hpp"
#include "update/install/temp_dir.hpp"
#include "support/required.hpp"
#include "update/test_install_fixture.hpp"


#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;
using namespace std::chrono_literals;

// Each case starts from a directory that may be deleted and changes a fact or two, so an expected
// false shows which fact alone spares it. The name must be a known prefix followed by exactly six
// letters or digits.
TEST(StaleUpdateDir, OnlyOurOwnUnlockedDirectoriesOfAnUpdate) {
  const auto prefixes = update_dir_prefixes();
  // Facts not named here keep their defaults, which describe an unlocked directory with contents
  // and no mark to keep it.
  const DirFacts stale{.name = "vantaglide-appimage-Ab3dE9", .directory = true, .ours = true};
  struct Case {
    const char* what;
    DirFacts facts;
    bool expected;
  };
  // Changes a copy, so one case cannot leak into the next.
  auto with = [&](auto change) {
    DirFacts facts = stale;
    change(facts);
    return facts;
  };
  // The grace period matters only for empty directories, and its end is inclusive: an age equal to
  // kEmptyDirGrace is already stale. It covers the gap between making a directory and locking it.
  // A directory with contents is past that gap, so it is stale even at age zero once no lock is
  // held.
  const std::vector<Case> cases{
      {"left by a killed update", stale, true},
      {"a staged .deb", with([](DirFacts& f) { f.name = "vantaglide-deb-package-000000"; }), true},
      {"a staged .rpm", with([](DirFacts& f) { f.name = "vantaglide-rpm-package-zZzZzZ"; }), true},
      {"locked by a live update", with([](DirFacts& f) { f.in_use = true; }), false},
      {"another user's", with([](DirFacts& f) { f.ours = false; }), false},
      {"not a directory", with([](DirFacts& f) { f.directory = false; }), false},
      {"another program's name", with([](DirFacts& f) { f.name = "other-appimage-Ab3dE9"; }), false},
      {"suffix too long", with([](DirFacts& f) { f.name = "vantaglide-appimage-Ab3dE9x"; }), false},
      {"suffix too short", with([](DirFacts& f) { f.name = "vantaglide-appimage-Ab3dE"; }), false},
      {"suffix not alphanumeric", with([](DirFacts& f) { f.name = "vantaglide-appimage-Ab3d.9"; }), false},
      {"the prefix alone", with([](DirFacts& f) { f.name = "vantaglide-appimage-"; }), false},
      {"empty and just made: its maker may lock it next", with([](DirFacts& f) { f.empty = true; }), false},
      {"empty past the grace", with([](DirFacts& f) { f.empty = true, f.age = kEmptyDirGrace; }), true},
      {"with contents, however young", with([](DirFacts& f) { f.age = 0s; }), true},
      {"an old version kept for a person to put back", with([](DirFacts& f) { f.kept = true; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_update_dir(c.facts, prefixes), c.expected) << c.what;
}

TEST(UpdateDir, IsPrivateFromTheStartAndLockedWhileItLives) {
  Scratch scratch;
  // With no bits masked, mode 0700 can come only from the creation itself. The mask belongs to the
  // whole process, so it is put back before an assertion can leave the test.
  const mode_t previous = ::umask(0);
  auto made = create_update_dir(scratch.path(), kAppImageDirPrefix);
  ::umask(previous);
  ASSERT_TRUE(made) << made.error().message;
  const fs::path path = made->path();
  EXPECT_EQ(mode_of(path), 0700u);

  // A flock lock belongs to one opening of the directory, so opening it again conflicts even
  // within the same process. LOCK_NB makes the attempt fail at once instead of waiting, and
  // closing the descriptor gives up a lock it did get.
  auto try_lock = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return locked;
  };
  EXPECT_FALSE(try_lock()) << "held by its maker";
  // Gives the directory contents, so the grace for empty ones cannot be what saves it; only the
  // lock can.
  write_file(path / "package.deb", "bytes");
  EXPECT_TRUE(remove_stale_update_dirs({scratch.path()}).empty()) << "in use: kept";
  EXPECT_EQ(read_file(path / "package.deb"), "bytes");

  made->remove();
  EXPECT_FALSE(fs::exists(path));
}

// Sets up three directories that must go, spread over two places, next to one neighbour for each
// reason to stay. The exact lists of removed and remaining entries at the end catch a deletion too
// many as well as one too few.
TEST(StaleUpdateDirs, RemovesWhatInterruptedUpdatesLeftAndNothingElse) {
  Scratch scratch, other_place;
  const fs::path appimage_dir = scratch / "vantaglide-appimage-Ab3dE9";
  fs::create_directory(appimage_dir);
  write_file(appimage_dir / kAppImageBackupName, "old program");
  write_file(appimage_dir / kAppImageStagedName, "part of the new one");
  const fs::path staged = other_place / "vantaglide-rpm-package-000000";
  fs::create_directories(staged / "nested");
  write_file(staged / "nested" / "package.rpm", "package");
  const fs::path old_empty = scratch / "vantaglide-deb-package-OLD123";
  fs::create_directory(old_empty);
  const auto long_ago = fs::file_time_type::clock::now() - 2 * kEmptyDirGrace;
  // Backdates the directory to twice the grace instead of waiting. This must follow its creation,
  // which sets the time to now.
  fs::last_write_time(old_empty, long_ago);

  // Kept: an empty one just made, a live update's, a link to a directory,
  // a file, and names that are not an update's.
  fs::create_directory(scratch / "vantaglide-deb-package-NEW123");
  // Has to stay in scope until the last check, because its lock is what protects the directory.
  auto live = create_update_dir(scratch.path(), kAppImageDirPrefix);
  ASSERT_TRUE(live) << live.error().message;
  write_file(live->path() / kAppImageBackupName, "in use");
  fs::create_directory(scratch / "target");
  write_file(scratch / "target" / "keep", "x");
  // The name fits in full, so only its being a link spares it. Neither the link nor the directory
  // behind it may be touched.
  fs::create_directory_symlink(scratch / "target", scratch / "vantaglide-appimage-LINK00");
  write_file(scratch / "vantaglide-appimage-FILE00", "a file");
  fs::create_directory(scratch / "vantaglide-appimage-toolong1");
  write_file(scratch / "vantaglide-appimage-toolong1" / "x", "x");
  fs::create_directory(scratch / "other-appimage-Ab3dE9");
  write_file(scratch / "other-appimage-Ab3dE9" / "x", "x");
  // An old version that could not be put back, kept for a person.
  const fs::path kept = scratch / "vantaglide-appimage-KEPT00";
  fs::create_directory(kept);
  write_file(kept / kAppImageBackupName, "the only good copy");
  // Without this marker the directory would look just like the first stale one, with a backup
  // inside, and would be deleted. An empty marker file is enough.
  write_file(kept / kAppImageKeptMarkerName, "");

  // A location may be nothing, which is skipped, or be given twice, which must not report a
  // directory twice.
  auto removed = remove_stale_update_dirs({scratch.path(), std::nullopt, other_place.path(), scratch.path()});
  // Directory listings come in no fixed order, so both sides are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> expected{appimage_dir, old_empty, staged};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_FALSE(fs::exists(appimage_dir));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(old_empty));
  EXPECT_EQ(read_file(live->path() / kAppImageBackupName), "in use");
  EXPECT_EQ(read_file(scratch / "target" / "keep"), "x");
  EXPECT_EQ(read_file(kept / kAppImageBackupName), "the only good copy");
  const std::vector<std::string> left{"other-appimage-Ab3dE9", "target",
                                      live->path().filename().string(), "vantaglide-appimage-FILE00",
                                      "vantaglide-appimage-KEPT00",
                                      "vantaglide-appimage-LINK00", "vantaglide-appimage-toolong1",
                                      "vantaglide-deb-package-NEW123"};
  // The live directory has a random suffix, so its place in the order is known only at run time.
  auto sorted_left = left;
  std::sort(sorted_left.begin(), sorted_left.end());
  EXPECT_EQ(entries_of(scratch.path()), sorted_left);
}

// The directory is stale in every other respect: the name fits, it has contents and nobody locks
// it. Root would be able to delete it, so its survival comes from the check of the owner and not
// from a refused permission.
TEST(StaleUpdateDirs, AnotherUsersDirectoryIsKept) {
  VG_REQUIRE(::geteuid() == 0, "needs root to give a directory to another user");
  Scratch scratch;
  const fs::path theirs = scratch / "vantaglide-appimage-THEIRS";
  fs::create_directory(theirs);
  write_file(theirs / "x", "x");
  // If this failed, the directory would still be ours and its removal would be correct, so the
  // test cannot go on.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(remove_stale_update_dirs({scratch.path()}).empty());
  EXPECT_TRUE(fs::exists(theirs / "x"));
}

}  // namespace
}  // namespace vantaglide::update
