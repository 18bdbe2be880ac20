#include "update/install/appimage.hpp"
#include "update/install/stale_dirs.hpp"
#include "update/install/appimage_archive.hpp"

#include "support/required.hpp"
#include "update/test_install_fixture.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

const std::string kOld = "#!/bin/sh\necho old program\n";

std::vector<std::optional<fs::path>> only(std::initializer_list<fs::path> dirs) {
  return {dirs.begin(), dirs.end()};
}

// An installed AppImage in its own directory, with a private candidate
// location beside it on the same file system.
struct Installed {
  Scratch root;
  fs::path app = root / "Vantaglide.AppImage";
  fs::path tmp = root / "tmp";

  explicit Installed(mode_t mode = 0755) {
    fs::create_directory(tmp);
    write_file(app, kOld, mode);
  }
  std::vector<std::optional<fs::path>> locations() const { return only({tmp}); }
};

TEST(AppImageExtension, MatchesOnlyTheExactExtensionOfTheLastComponent) {
  struct Case {
    std::string_view path;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"App.AppImage", true},
           {"out/App.AppImage", true},
           {"./deep/er/Vantaglide_1.0.19_amd64.AppImage", true},
           {"..AppImage", true},
           {"App.appimage", false},
           {"App.APPIMAGE", false},
           {".AppImage", false},
           {"dir/.AppImage", false},
           {"App.AppImage.zsync", false},
           {"App.AppImage/readme.txt", false},
           {"AppImage", false},
           {"App.", false},
           {"", false},
           {"x/..", false},
       }) {
    EXPECT_EQ(has_appimage_extension(c.path), c.matches) << c.path;
  }
}

TEST(AppImageReplacement, RawPackageReplacesTheFileAndKeepsItsPermissionBits) {
  for (mode_t mode : {0755, 0750, 0700, 0644}) {
    Installed installed(mode);
    auto result = replace_appimage(bytes_of("new program bytes"), installed.app, installed.locations());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(installed.app), "new program bytes");
    EXPECT_EQ(mode_of(installed.app), mode);
    EXPECT_TRUE(entries_of(installed.tmp).empty()) << "private directory left behind";
  }
}

TEST(AppImageReplacement, EmptyRawPackageIsInstalledAsIs) {
  Installed installed;
  ASSERT_TRUE(replace_appimage({}, installed.app, installed.locations()));
  EXPECT_EQ(read_file(installed.app), "");
  EXPECT_EQ(mode_of(installed.app), 0755);
}

TEST(AppImageReplacement, ArchiveInstallsTheFirstAppImageEntryWithItsModeAndTime) {
  Installed installed(0700);
  auto archive = make_tar_gz({
      {.path = "notes.txt", .content = "release notes"},
      {.path = "out/App.AppImage", .content = "program from the archive", .mode = 04755, .mtime = 1'500'000'000},
      {.path = "second.AppImage", .content = "must be ignored", .mode = 0700},
  });
  auto result = replace_appimage(archive, installed.app, installed.locations());
  ASSERT_TRUE(result) << result.error().message;
  // Times first: reading the file may move its access time.
  struct stat info {};
  ASSERT_EQ(::stat(installed.app.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(info.st_atim.tv_sec, 1'500'000'000);
  EXPECT_EQ(read_file(installed.app), "program from the archive");
  EXPECT_EQ(mode_of(installed.app), 0755) << "set-user-ID must be dropped";
  EXPECT_TRUE(entries_of(installed.tmp).empty());
}

TEST(AppImageReplacement, ArchiveEntryPathsMayBeLongGnuOrPaxNames) {
  const std::string long_dir(150, 'd');
  for (TarFormat format : {TarFormat::Gnu, TarFormat::Pax}) {
    Installed installed;
    auto archive = make_tar_gz({{.path = long_dir + "/x.txt", .content = "text"},
                                {.path = long_dir + "/Vantaglide.AppImage", .content = "long named", .mode = 0755}},
                               format);
    auto result = replace_appimage(archive, installed.app, installed.locations());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(installed.app), "long named");
  }
}

TEST(AppImageReplacement, ArchiveWithoutAnAppImageEntryLeavesTheOldFile) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> package;
  };
  std::vector<std::uint8_t> corrupt{0x1F, 0x8B, 0x08, 0x00, 0x13, 0x37, 0x42};
  std::vector<Case> cases{
      {"other letter case", make_tar_gz({{.path = "notes.txt", .content = "a"},
                                          {.path = "out/App.appimage", .content = "wrong case"}})},
      {"hidden name", make_tar_gz({{.path = ".AppImage", .content = "no extension"}})},
      {"directory entry", make_tar_gz({{.path = "dir.AppImage", .mode = 0755, .type = AE_IFDIR}})},
      {"empty archive", make_tar_gz({})},
      {"corrupt gzip", corrupt},
  };
  for (const auto& c : cases) {
    Installed installed;
    auto result = replace_appimage(c.package, installed.app, installed.locations());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::AppImageNotInArchive) << c.name;
    EXPECT_EQ(result.error().message, "binary for the current target not found in the archive") << c.name;
    EXPECT_EQ(read_file(installed.app), kOld) << c.name;
    EXPECT_EQ(mode_of(installed.app), 0755) << c.name;
    EXPECT_TRUE(entries_of(installed.tmp).empty()) << c.name;
  }
}

TEST(AppImageReplacement, BackupHoldsTheOldFileUntilTheRenameAndThePrivateDirIsClosed) {
  Installed installed;
  bool checked = false;
  auto result = replace_appimage(bytes_of("new"), installed.app, installed.locations(), [&](std::string_view step) {
    if (step != "rename") return;
    auto dirs = entries_of(installed.tmp);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(dirs[0].starts_with(kAppImageDirPrefix));
    EXPECT_EQ(dirs[0].size(), kAppImageDirPrefix.size() + 6);
    const fs::path dir = installed.tmp / dirs[0];
    EXPECT_EQ(mode_of(dir), 0700);
    EXPECT_EQ(read_file(dir / kAppImageBackupName), kOld);
    EXPECT_EQ(read_file(dir / kAppImageStagedName), "new");
    EXPECT_EQ(mode_of(dir / kAppImageStagedName), 0755) << "mode is set before the file goes in place";
    EXPECT_EQ(read_file(installed.app), kOld) << "install path untouched before the rename";
    checked = true;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(checked);
}

// Under umask 000 the private directory is never open to others, not even
// for a moment after it is made.
TEST(AppImageReplacement, ThePrivateDirectoryIsCreated0700) {
  Installed installed;
  std::vector<std::pair<std::string, mode_t>> seen;
  const mode_t previous = ::umask(0);
  auto result = replace_appimage(bytes_of("new"), installed.app, installed.locations(), [&](std::string_view step) {
    for (const auto& name : entries_of(installed.tmp)) {
      if (name.starts_with(kAppImageDirPrefix)) seen.emplace_back(step, mode_of(installed.tmp / name));
    }
  });
  ::umask(previous);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_FALSE(seen.empty());
  for (const auto& [step, mode] : seen) EXPECT_EQ(mode, 0700u) << "at step " << step;
}

// Candidate locations on other file systems are skipped (and their new
// directories removed); /dev/shm is a tmpfs distinct from /tmp.
TEST(AppImageRollback, TheKeptOldFileGoesBackWithItsBytesAndMode) {
  for (mode_t mode : {0755, 0750, 0700}) {
    Installed installed(mode);
    KeptAppImage kept;
    auto result = replace_appimage(bytes_of("new program bytes"), installed.app, installed.locations(), {}, &kept);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(installed.app), "new program bytes");
    EXPECT_EQ(entries_of(installed.tmp).size(), 1u) << "the old file stays in its private directory";
    EXPECT_EQ(mode_of(kept.directory()), 0700u);

    auto restored = kept.restore();
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(read_file(installed.app), kOld);
    EXPECT_EQ(mode_of(installed.app), mode);
    EXPECT_TRUE(entries_of(installed.tmp).empty()) << "private directory left behind";
    EXPECT_FALSE(kept);
  }
}

TEST(AppImageRollback, AnArchiveUpdateIsUndoneToo) {
  Installed installed(0750);
  KeptAppImage kept;
  auto result = replace_appimage(make_tar_gz({{.path = "App.AppImage", .content = "new from archive", .mode = 0755}}), installed.app,
                                 installed.locations(), {}, &kept);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(mode_of(installed.app), 0755u);
  ASSERT_TRUE(kept.restore());
  EXPECT_EQ(read_file(installed.app), kOld);
  EXPECT_EQ(mode_of(installed.app), 0750u);
}

TEST(AppImageRollback, DroppingTheKeptFileLeavesTheNewVersion) {
  Installed installed;
  KeptAppImage kept;
  ASSERT_TRUE(replace_appimage(bytes_of("new"), installed.app, installed.locations(), {}, &kept));
  kept.drop();
  EXPECT_EQ(read_file(installed.app), "new");
  EXPECT_TRUE(entries_of(installed.tmp).empty());
  EXPECT_FALSE(kept.restore()) << "nothing is left to put back";
  EXPECT_EQ(read_file(installed.app), "new");
}

// The old file is then the only good copy: it outlives the object that
// kept it, the next update's sweep and the next update itself, and its
// directory says what it is.
TEST(AppImageRollback, AFailedRestoreKeepsTheOldFile) {
  Installed installed;
  fs::path backup;
  {
    KeptAppImage kept;
    ASSERT_TRUE(replace_appimage(bytes_of("new"), installed.app, installed.locations(), {}, &kept));
    // The install path's place taken by a directory: the rename cannot go over it.
    fs::remove(installed.app);
    fs::create_directory(installed.app);
    write_file(installed.app / "inside", "x");
    auto restored = kept.restore();
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().message.find("(os error"), std::string::npos) << restored.error().message;
    backup = kept.backup_file();
    EXPECT_EQ(backup.filename(), kAppImageBackupName);
    EXPECT_EQ(read_file(backup), kOld);
    kept.drop();  // what the task does with a kept copy once it is done
  }
  ASSERT_TRUE(fs::exists(backup)) << "removed when the kept copy went out of scope";
  EXPECT_EQ(read_file(backup), kOld);
  EXPECT_NE(read_file(backup.parent_path() / kAppImageKeptMarkerName).find(installed.app.string()),
            std::string::npos)
      << "the directory tells where the file belongs";

  remove_stale_update_dirs(installed.locations());
  ASSERT_TRUE(fs::exists(backup)) << "removed by the next sweep";

  // The next update (its sweep, then its own private directory), after
  // the person cleared the install path.
  fs::remove_all(installed.app);
  write_file(installed.app, "newer", 0755);
  remove_stale_update_dirs(installed.locations());
  ASSERT_TRUE(replace_appimage(bytes_of("newest"), installed.app, installed.locations()));
  EXPECT_EQ(read_file(installed.app), "newest");
  EXPECT_EQ(read_file(backup), kOld) << "touched by the next update";
  EXPECT_EQ(mode_of(backup), 0755u);
}

TEST(AppImageReplacement, UsesTheFirstLocationOnTheInstallPathsFileSystem) {
  struct stat shm {}, tmp {};
  VG_REQUIRE(::stat("/dev/shm", &shm) == 0 && ::stat("/tmp", &tmp) == 0 && shm.st_dev != tmp.st_dev,
             "needs /dev/shm on its own file system");
  Scratch elsewhere("/dev/shm");
  Installed installed;
  std::string used;
  auto locations = only({elsewhere.path(), elsewhere / "cache", installed.root.path()});
  fs::create_directory(elsewhere / "cache");
  auto result = replace_appimage(bytes_of("new"), installed.app, locations, [&](std::string_view step) {
    if (step == "rename") {
      for (auto& name : entries_of(installed.root.path())) {
        if (name.starts_with(kAppImageDirPrefix)) used = name;
      }
    }
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(used.empty()) << "the directory next to the AppImage was used";
  EXPECT_EQ(entries_of(elsewhere.path()), std::vector<std::string>{"cache"});
  EXPECT_TRUE(entries_of(elsewhere / "cache").empty());
  EXPECT_EQ(entries_of(installed.root.path()), (std::vector<std::string>{"Vantaglide.AppImage", "tmp"}));

  // With no location on that file system nothing changes.
  auto refused = replace_appimage(bytes_of("newer"), installed.app, only({elsewhere.path()}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::TempDirNotOnSameMountPoint);
  EXPECT_EQ(refused.error().message, "temp directory is not on the same mount point as the AppImage");
  EXPECT_EQ(read_file(installed.app), "new");
  EXPECT_TRUE(entries_of(elsewhere.path()) == std::vector<std::string>{"cache"});
}

TEST(AppImageReplacement, FailuresBeforeAnyChangeAreOsErrors) {
  Installed installed;
  // A candidate that does not exist stops the search with its error.
  auto missing_dir = replace_appimage(bytes_of("new"), installed.app,
                                      only({installed.root / "no-such-cache", installed.tmp}));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing_dir.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(installed.app), kOld);

  auto missing_app = replace_appimage(bytes_of("new"), installed.root / "gone.AppImage", installed.locations());
  ASSERT_FALSE(missing_app);
  EXPECT_EQ(missing_app.error().message, "No such file or directory (os error 2)");
  EXPECT_TRUE(entries_of(installed.tmp).empty());
}

// Runs `body` in a child process with the file size limited to `limit` bytes
// (and SIGXFSZ ignored, so writes fail with EFBIG instead of killing it);
// returns the error message the child reports, or "" on success.
template <typename Body>
std::string in_child_with_file_limit(rlim_t limit, Body body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    Result<void> result = body();
    std::string message = result ? "" : result.error().message;
    [[maybe_unused]] auto written = ::write(fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return message;
}

TEST(AppImageReplacement, AFailingWriteLeavesTheOldFileInPlace) {
  const std::string big(256 * 1024, 'x');
  {
    Installed installed;
    std::string message = in_child_with_file_limit(
        64 * 1024, [&] { return replace_appimage(bytes_of(big), installed.app, installed.locations()); });
    EXPECT_EQ(message, "File too large (os error 27)");
    EXPECT_EQ(read_file(installed.app), kOld);
    EXPECT_EQ(mode_of(installed.app), 0755);
    EXPECT_TRUE(entries_of(installed.tmp).empty());
  }
  {
    Installed installed;
    auto archive = make_tar_gz({{.path = "out/App.AppImage", .content = big, .mode = 0755}});
    std::string message = in_child_with_file_limit(
        64 * 1024, [&] { return replace_appimage(archive, installed.app, installed.locations()); });
    EXPECT_EQ(message, "failed to unpack `out/App.AppImage` into `" + installed.app.string() + "`");
    EXPECT_EQ(read_file(installed.app), kOld);
    EXPECT_TRUE(entries_of(installed.tmp).empty());
  }
}

// Crash safety: the replacement is killed at each of its file operations in
// turn, and also at random moments; afterwards the install path always holds
// the complete old or the complete new program, with its permission bits.
struct KillOutcome {
  bool killed = false;
};

template <typename Body>
KillOutcome run_and_kill_at_step(int kill_at, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int step = 0;
    Result<void> result = body([&](std::string_view) {
      if (step++ == kill_at) ::raise(SIGKILL);
    });
    ::_exit(result ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {true};
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "replacement failed unkilled";
  return {false};
}

void expect_complete(const fs::path& app, const std::string& new_content, mode_t new_mode) {
  std::string content = read_file(app);
  ASSERT_TRUE(fs::exists(app)) << "install path empty";
  if (content == kOld) {
    EXPECT_EQ(mode_of(app), 0755);
  } else {
    ASSERT_EQ(content.size(), new_content.size()) << "partial file at the install path";
    EXPECT_TRUE(content == new_content) << "corrupt file at the install path";
    EXPECT_EQ(mode_of(app), new_mode);
  }
}

TEST(AppImageCrashSafety, KilledAtEveryFileOperationTheInstallPathIsComplete) {
  std::string raw(3 * (1 << 20) + 17, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 131 + 7);
  const std::string from_archive = raw.substr(0, 2 * (1 << 20));
  auto archive = make_tar_gz({{.path = "readme", .content = "x"},
                              {.path = "App.AppImage", .content = from_archive, .mode = 0750}});
  struct Case {
    std::string name;
    std::vector<std::uint8_t> package;
    std::string installed;
    mode_t mode;
  };
  for (const Case& c : {Case{"raw", bytes_of(raw), raw, 0755}, Case{"archive", archive, from_archive, 0750}}) {
    int steps_killed = 0;
    for (int kill_at = 0;; ++kill_at) {
      Installed installed;
      KillOutcome outcome = run_and_kill_at_step(kill_at, [&](const FileStepHook& hook) {
        return replace_appimage(c.package, installed.app, installed.locations(), hook);
      });
      expect_complete(installed.app, c.installed, c.mode);
      if (!outcome.killed) {
        EXPECT_EQ(read_file(installed.app), c.installed) << c.name;
        break;
      }
      ++steps_killed;
      ASSERT_LT(kill_at, 100) << "the replacement never finished";
    }
    EXPECT_GE(steps_killed, 8) << c.name << ": too few kill points";
  }
}

std::optional<std::uintmax_t> staged_size(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(tmp, ec)) {
    auto size = fs::file_size(dir.path() / kAppImageStagedName, ec);
    if (!ec) return size;
  }
  return std::nullopt;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<fs::path> update_directories(const fs::path& tmp) {
  std::set<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    if (entry.path().filename().string().starts_with(kAppImageDirPrefix)) found.insert(entry.path());
  }
  return found;
}

// The phases of a replacement as seen from outside, in order: the new file
// is being written in the private directory, it is complete there but not
// yet in place, and it is in place.
enum class Phase { Writing, Written, InPlace };
constexpr std::array kPhases{Phase::Writing, Phase::Written, Phase::InPlace};
const char* name_of(Phase phase) {
  return phase == Phase::Writing ? "writing" : phase == Phase::Written ? "written" : "in place";
}

std::optional<Phase> phase_of(const Installed& installed, ino_t original, std::uintmax_t size) {
  if (inode_of(installed.app) != original) return Phase::InPlace;
  auto staged = staged_size(installed.tmp);
  if (!staged) return std::nullopt;
  return *staged >= size ? Phase::Written : Phase::Writing;
}

// Crash safety at random moments inside each phase: the replacement is
// killed once its staged file holds a random number of the new bytes, or a
// random time after the file was complete or went in place. A round counts
// only when the kill came inside its phase and the child died by it. Every
// killed round leaves the complete old or new file; a replacement started
// again afterwards puts the new file in place and leaves nothing of its own.
// On a slow or busy machine fewer kills land inside a phase, so rounds go on
// until each phase has its count; the bound on rounds only stops a
// replacement that can never be caught.
TEST(AppImageCrashSafety, KilledAtRandomMomentsOfEachPhaseTheInstallPathIsComplete) {
  std::string raw(8 << 20, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7 + 3);
  const auto package = bytes_of(raw);
  constexpr int kKillsPerPhase = 4;
  constexpr int kMaxRounds = 600;

  const unsigned seed = std::random_device{}();
  std::printf("random seed %u\n", seed);
  std::mt19937 rng(seed);
  std::map<Phase, int> killed, not_run, old_outcomes, new_outcomes;
  const auto next_phase = [&]() -> std::optional<Phase> {
    std::optional<Phase> fewest;
    for (Phase phase : kPhases) {
      if (killed[phase] < kKillsPerPhase && (!fewest || killed[phase] < killed[*fewest])) fewest = phase;
    }
    return fewest;
  };
  for (int round = 0; round < kMaxRounds; ++round) {
    const auto wanted = next_phase();
    if (!wanted) break;
    const Phase phase = *wanted;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " + name_of(phase));
    Installed installed;
    const ino_t original = inode_of(installed.app);
    const std::uintmax_t target = std::uniform_int_distribution<std::uintmax_t>(1, raw.size() - 1)(rng);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1000)(rng));
    pid_t pid = ::fork();
    if (pid == 0) {
      ::_exit(replace_appimage(package, installed.app, installed.locations()) ? 0 : 1);
    }
    int status = 0;
    bool ended = false, inside = false;
    std::optional<std::chrono::steady_clock::time_point> entered;
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid)) {
      auto now = phase_of(installed, original, raw.size());
      if (now && *now > phase) break;  // the phase went by between two looks
      if (now == phase) {
        if (!entered) entered = std::chrono::steady_clock::now();
        inside = phase == Phase::Writing ? staged_size(installed.tmp).value_or(0) >= target
                                         : std::chrono::steady_clock::now() - *entered >= delay;
        if (inside) break;
      }
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const bool by_the_signal = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!by_the_signal) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "replacement failed unkilled";
    }
    expect_complete(installed.app, raw, 0755);
    if (!inside || !by_the_signal) {
      ++not_run[phase];
      continue;
    }
    ++killed[phase];
    (read_file(installed.app) == kOld ? old_outcomes : new_outcomes)[phase] += 1;

    // Started again, the replacement finds what the killed one left.
    remove_stale_update_dirs(installed.locations());
    ASSERT_TRUE(replace_appimage(package, installed.app, installed.locations()));
    EXPECT_EQ(read_file(installed.app), raw);
    EXPECT_EQ(mode_of(installed.app), 0755);
    // Only an empty one may stay, for a while: its maker may not have
    // locked it yet.
    for (const auto& dir : update_directories(installed.tmp)) {
      EXPECT_TRUE(fs::is_empty(dir)) << dir << " of the killed replacement left";
    }
  }
  for (Phase phase : kPhases) {
    std::printf("%s: %d killed (%d old, %d new), %d did not count\n", name_of(phase), killed[phase],
                old_outcomes[phase], new_outcomes[phase], not_run[phase]);
    EXPECT_GE(killed[phase], kKillsPerPhase) << name_of(phase) << ": too few rounds killed inside the phase";
  }
  EXPECT_GT(old_outcomes[Phase::Writing] + old_outcomes[Phase::Written], 0)
      << "no round was killed before the new file went in place";
  EXPECT_GT(new_outcomes[Phase::InPlace], 0) << "no round was killed after the new file went in place";
}

}  // namespace
}  // namespace vantaglide::update
