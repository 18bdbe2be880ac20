/*
 * Turns facts about a machine into either no objection to the sandbox or a sentence saying why web
 * pages run without it, and checks both. Most tests take the facts of a machine that allows
 * everything, change one or a few, and ask whether a trial run of bwrap is needed and what the
 * refusal says. A successful trial can be kept as a text record of the circumstances it depended
 * on, which a later start may use once if it still matches. The last two tests measure the real
 * machine, so they check how the results relate to each other and not fixed outcomes.
 */
#include "shell/webview/sandbox.hpp"
#include "shell/webview/sandbox_probe.hpp"
#include "shell/small_file.hpp"
#include "shell/webview/trial_record_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantaglide::shell::webview {
namespace {

// A machine where everything allows the sandbox.
SandboxFacts allowing() {
  SandboxFacts facts;
  facts.bwrap_runnable = true;
  facts.dbus_proxy_runnable = true;
  facts.max_user_namespaces = 63704;
  // A trial that succeeded, with no error line. The kernel switches not set here stay at their
  // defaults.
  facts.trial = BwrapTrial{true, {}};
  return facts;
}

// A trial that failed, with the line that bwrap printed, which may be empty.
BwrapTrial failed(std::string said) { return BwrapTrial{false, std::move(said)}; }

TEST(Sandbox, OnWhereBwrapWorks) {
  // The facts already hold a trial and the answer is still yes. The function tells whether the
  // helpers make a trial worthwhile, not whether one is outstanding.
  EXPECT_TRUE(sandbox_needs_trial(allowing()));
  EXPECT_EQ(sandbox_refusal(allowing()), std::nullopt);
}

TEST(Sandbox, TheTrialOutweighsTheSwitches) {
  // Root makes its namespaces without a user namespace, and an AppArmor
  // profile may allow this program what the restriction forbids others.
  SandboxFacts facts = allowing();
  // After a failed trial each of these three values would be given as the reason. After a
  // successful one they must not matter.
  facts.max_user_namespaces = 0;
  facts.unprivileged_userns_clone = 0;
  facts.apparmor_restricts_userns = 1;
  EXPECT_EQ(sandbox_refusal(facts), std::nullopt);
}

// Three obstacles settle the matter before bwrap is run. The trial is cleared in each case because
// measuring leaves it unset when none is needed, and the refusal must then come from the obstacle
// alone.
TEST(Sandbox, MissingHelpersNeedNoTrial) {
  SandboxFacts no_bwrap = allowing();
  no_bwrap.bwrap_runnable = false;
  no_bwrap.trial.reset();
  EXPECT_FALSE(sandbox_needs_trial(no_bwrap));
  EXPECT_EQ(sandbox_refusal(no_bwrap), "bubblewrap is not installed (/usr/bin/bwrap is missing)");

  SandboxFacts no_cache = allowing();
  // Any text here means that the cache directory failed, and it is repeated in parentheses in the
  // refusal.
  no_cache.cache_directory_error = "/proc/none: No such file or directory";
  no_cache.trial.reset();
  EXPECT_FALSE(sandbox_needs_trial(no_cache));
  EXPECT_EQ(sandbox_refusal(no_cache), "the cache directory cannot be made (/proc/none: No such file or directory)");

  SandboxFacts no_proxy = allowing();
  no_proxy.dbus_proxy_runnable = false;
  no_proxy.trial.reset();
  EXPECT_FALSE(sandbox_needs_trial(no_proxy));
  EXPECT_EQ(sandbox_refusal(no_proxy), "xdg-dbus-proxy is not installed (/usr/bin/xdg-dbus-proxy is missing)");
}

// An AppImage's engine is confined like the installed one's, through the
// bundle's bwrap, and tried through it.
TEST(Sandbox, AnAppImageIsTriedThroughItsOwnBwrap) {
  SandboxFacts appimage = allowing();
  appimage.engine_from_appimage = true;
  // Which bwrap is run depends only on where the engine comes from, so the trial tests the same
  // program that will later confine the engine.
  EXPECT_EQ(bwrap_command(appimage), kBundledBwrapPath);
  EXPECT_EQ(bwrap_command(allowing()), kBwrapPath);
  appimage.trial.reset();
  EXPECT_TRUE(sandbox_needs_trial(appimage));
  appimage.trial = BwrapTrial{true, {}};
  EXPECT_EQ(sandbox_refusal(appimage), std::nullopt);
  appimage.trial = failed("vantaglide: /usr/bin/bwrap: No such file or directory");
  EXPECT_EQ(sandbox_refusal(appimage),
            "bubblewrap cannot make a sandbox here (vantaglide: /usr/bin/bwrap: No such file or directory)");
}

// A switch that explains the failure replaces bwrap's own words, which say little about the cause.
// Only when none of the three does is bwrap quoted, and when it said nothing the parentheses are
// left out as well.
TEST(Sandbox, AFailedTrialIsExplainedByTheSwitchBehindIt) {
  struct Case {
    const char* name;
    // An empty value means that the kernel does not have the switch or it could not be read, which
    // is not the same as 0. For the first two 0 is the blocking value, for AppArmor it is 1.
    std::optional<long> max_user_namespaces, unprivileged_userns_clone, apparmor;
    std::string said;
    std::string expected;
  };
  const std::string denied = "bwrap: No permissions to create a new namespace";
  const Case cases[] = {
      {"namespaces off", 0, std::nullopt, std::nullopt, denied,
       "user namespaces are switched off (user.max_user_namespaces is 0)"},
      {"Debian's switch off", 15000, 0, std::nullopt, denied,
       "unprivileged user namespaces are switched off (kernel.unprivileged_userns_clone is 0)"},
      {"Ubuntu's AppArmor restriction", 15000, 1, 1, "bwrap: setting up uid map: Permission denied",
       "AppArmor restricts unprivileged user namespaces (kernel.apparmor_restrict_unprivileged_userns is 1) and "
       "no AppArmor profile allows them to this program"},
      {"restriction present but off", 15000, std::nullopt, 0, "bwrap: Can't mount proc on /newroot/proc",
       "bubblewrap cannot make a sandbox here (bwrap: Can't mount proc on /newroot/proc)"},
      {"no switch known", std::nullopt, std::nullopt, std::nullopt, "", "bubblewrap cannot make a sandbox here"},
  };
  for (const Case& c : cases) {
    SandboxFacts facts = allowing();
    facts.max_user_namespaces = c.max_user_namespaces;
    facts.unprivileged_userns_clone = c.unprivileged_userns_clone;
    facts.apparmor_restricts_userns = c.apparmor;
    facts.trial = failed(c.said);
    EXPECT_EQ(sandbox_refusal(facts), c.expected) << c.name;
  }
}

TEST(Sandbox, UntriedIsNotAllowed) {
  SandboxFacts facts = allowing();
  // The helpers are all there but nothing has shown that bwrap works. Lack of a result must count
  // as a refusal, or pages would be reported as confined without evidence.
  facts.trial.reset();
  EXPECT_TRUE(sandbox_refusal(facts).has_value());
}

TEST(Sandbox, TheLineNamesTheProgramAndEndsTheLine) {
  EXPECT_EQ(sandbox_refusal_line("bubblewrap is not installed (/usr/bin/bwrap is missing)"),
            "vantaglide: web pages run without a sandbox: bubblewrap is not installed (/usr/bin/bwrap is missing)\n");
}

TrialCircumstances these_circumstances() {
  // Fixed sample values, so that two calls describe the same start and a test can change one of
  // them at a time.
  return TrialCircumstances{"6.1.0-28-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.119-1", 1000,
                            "user:[4026531837] Seccomp:\t0 NoNewPrivs:\t0", "64769 1311 72120 1700000000 0 1700000000 0 "};
}

// A kept success holds for a later start only where nothing it depended on
// has changed: each change below means running bwrap again.
TEST(SandboxTrialRecord, AnyChangeMakesAnotherRecord) {
  const std::string kept = trial_record(allowing(), these_circumstances());
  // Equal circumstances must give the same text, byte for byte, or a kept record would never match
  // at the next start.
  EXPECT_EQ(trial_record(allowing(), these_circumstances()), kept);
  struct Change {
    const char* name;
    // Changes one thing, either in the facts or in the circumstances, and leaves the other
    // argument alone.
    std::function<void(SandboxFacts&, TrialCircumstances&)> apply;
  };
  const std::vector<Change> changes = {
      {"another kernel", [](SandboxFacts&, TrialCircumstances& c) { c.kernel = "6.12.0-1-amd64 #1"; }},
      {"another user", [](SandboxFacts&, TrialCircumstances& c) { c.user = 1001; }},
      {"inside a container", [](SandboxFacts&, TrialCircumstances& c) { c.confinement = "user:[4026532451]"; }},
      {"under a seccomp filter",
       [](SandboxFacts&, TrialCircumstances& c) { c.confinement = "user:[4026531837] Seccomp:\t2 NoNewPrivs:\t1"; }},
      {"bwrap updated", [](SandboxFacts&, TrialCircumstances& c) { c.bwrap = "64769 1312 72120 1800000000 0 "; }},
      {"user namespaces switched off", [](SandboxFacts& f, TrialCircumstances&) { f.max_user_namespaces = 0; }},
      {"the switch gone", [](SandboxFacts& f, TrialCircumstances&) { f.max_user_namespaces.reset(); }},
      {"unprivileged namespaces switched off",
       [](SandboxFacts& f, TrialCircumstances&) { f.unprivileged_userns_clone = 0; }},
      {"AppArmor's restriction on", [](SandboxFacts& f, TrialCircumstances&) { f.apparmor_restricts_userns = 1; }},
      {"the engine of an AppImage", [](SandboxFacts& f, TrialCircumstances&) { f.engine_from_appimage = true; }},
  };
  for (const Change& change : changes) {
    // Fresh copies for each change. If they added up, one change missing from the record would be
    // hidden by those before it.
    SandboxFacts facts = allowing();
    TrialCircumstances circumstances = these_circumstances();
    change.apply(facts, circumstances);
    EXPECT_NE(trial_record(facts, circumstances), kept) << change.name;
  }
}

class TrialRecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's directory.
    directory = std::filesystem::temp_directory_path() / ("vg-trial-record-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    path = (directory / "sandbox-trial").string();
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
  // Where the record goes. SetUp only names it, so each test starts without a record.
  std::string path;
};

TEST_F(TrialRecordFileTest, ARecordIsTakenOnceAndOnlyWhenItMatches) {
  const std::string record = trial_record(allowing(), these_circumstances());
  ASSERT_TRUE(write_whole_file(path, record));
  // Taking compares the file with the expected text and removes it, so one success serves one
  // later start.
  EXPECT_TRUE(take_trial_record(path, record));
  // Taken: the next start tries bwrap again unless a trial wrote it anew.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(take_trial_record(path, record));

  ASSERT_TRUE(write_whole_file(path, record));
  SandboxFacts switched_off = allowing();
  switched_off.max_user_namespaces = 0;
  // A record that does not match is used up as well. Otherwise it could match again later, once
  // the switch was turned back on, without a new trial.
  EXPECT_FALSE(take_trial_record(path, trial_record(switched_off, these_circumstances())));
  EXPECT_FALSE(std::filesystem::exists(path)) << "a record that did not match is left behind";
}

TEST_F(TrialRecordFileTest, WhatIsNotARecordIsNotTaken) {
  const std::string record = trial_record(allowing(), these_circumstances());
  const std::string elsewhere = (directory / "elsewhere").string();
  ASSERT_TRUE(write_whole_file(elsewhere, record));
  // The text behind the link would match, so only the link itself can be the reason for the
  // refusal.
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_FALSE(take_trial_record(path, record)) << "a link";
  EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "the link's target is not removed";

  // The right record followed by 1048576 spaces. Comparing only the beginning, or trimming the
  // end, would accept it.
  ASSERT_TRUE(write_whole_file(path, record + std::string(1 << 20, ' ')));
  EXPECT_FALSE(take_trial_record(path, record)) << "a huge file";
  // The first half of the record, as an interrupted write might leave it. A partial match is no
  // match.
  ASSERT_TRUE(write_whole_file(path, record.substr(0, record.size() / 2)));
  EXPECT_FALSE(take_trial_record(path, record)) << "a torn record";
  // This needs the path to be free, so it also relies on the call above having removed the torn
  // record.
  std::filesystem::create_directories(path);
  EXPECT_FALSE(take_trial_record(path, record)) << "a directory";
}

// On this machine, measured as the program measures it.
TEST(Sandbox, MeasuresThisMachine) {
  SandboxFacts facts = measure_sandbox_facts();
  EXPECT_EQ(facts.bwrap_runnable, access("/usr/bin/bwrap", X_OK) == 0);
  // A trial is present exactly when the other facts call for one, whatever this machine allows.
  EXPECT_EQ(facts.trial.has_value(), sandbox_needs_trial(facts));
  if (facts.trial && !facts.trial->succeeded) {
    // The line is put into a refusal that is printed as a single line, so it must say something
    // and hold no line break.
    EXPECT_FALSE(facts.trial->first_error_line.empty());
    EXPECT_EQ(facts.trial->first_error_line.find('\n'), std::string::npos);
  }
}

// An executable inside $APPDIR is an AppImage's; a program that an AppImage
// merely started, with $APPDIR passed on, is not.
TEST(Sandbox, AnAppImageIsAnExecutableInsideItsDirectory) {
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  std::optional<std::string> before;
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  if (const char* set = std::getenv("APPDIR")) before = set;
  // The directory may lie several levels above the executable and may end in a slash. With "x"
  // appended it is only a neighbour with a similar name, and /proc/self/fdinfo exists but does not
  // contain the program.
  for (auto [appdir, inside] : {std::pair{executable.parent_path().parent_path().string(), true},
                                std::pair{executable.parent_path().string() + "/", true},
                                std::pair{std::string("/proc/self/fdinfo"), false},
                                std::pair{executable.parent_path().string() + "x", false},
                                std::pair{std::string("/does/not/exist"), false}}) {
    setenv("APPDIR", appdir.c_str(), 1);
    SandboxFacts facts = measure_sandbox_facts();
    EXPECT_EQ(facts.engine_from_appimage, inside) << appdir;
    // The trial runs the bundle's bwrap, which this working directory
    // does not hold.
    if (inside && facts.trial) {
      EXPECT_FALSE(facts.trial->succeeded) << appdir;
      EXPECT_NE(facts.trial->first_error_line.find("vg-bwrap"), std::string::npos) << facts.trial->first_error_line;
    }
  }
  // The environment belongs to the whole process, so later tests would inherit the last value. The
  // checks in the loop do not end the test when they fail, so this is reached all the same.
  if (before) {
    setenv("APPDIR", before->c_str(), 1);
  } else {
    unsetenv("APPDIR");
  }
}

}  // namespace
}  // namespace vantaglide::shell::webview
