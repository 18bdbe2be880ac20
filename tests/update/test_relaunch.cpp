/*
 * Checks how the updated program is started again and how the old one learns whether that worked.
 * relaunch_program and relaunch_command choose the program and its arguments, start_with_report
 * starts it with a pipe descriptor named in VANTAGLIDE_START_REPORT_FD, and wait_for_start turns a
 * byte, an exit, a signal or silence into a StartOutcome. On the new program's side,
 * take_start_report fetches the descriptor and send_start_report writes the byte. The tests use
 * small scripts as the new program, and each one that starts is finished with end_started_program,
 * which also reaps it.
 */
#include "update/relaunch/relaunch.hpp"
#include "update/relaunch/start_check.hpp"
#include "update/relaunch/start_report.hpp"

#include "update/test_install_fixture.hpp"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

// The AppImage path wins over the executable, and with neither known there is nothing to start,
// which is reported as nullopt.
TEST(Relaunch, StartsTheAppImageWhenSetElseTheExecutable) {
  EXPECT_EQ(relaunch_program("/home/u/App.AppImage", fs::path("/usr/bin/vantaglide")), "/home/u/App.AppImage");
  EXPECT_EQ(relaunch_program(std::nullopt, fs::path("/usr/bin/vantaglide")), "/usr/bin/vantaglide");
  EXPECT_EQ(relaunch_program(std::nullopt, std::nullopt), std::nullopt);
}

// The first old argument is replaced by the program to start and the rest are kept one for one, so
// an empty argument and one with a space both survive. An empty list has no first argument to drop
// and still gives a command.
TEST(Relaunch, PassesThisProcesssArgumentsWithoutItsProgramPath) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(relaunch_command("/opt/App.AppImage", Args{"/usr/bin/vantaglide", "--x", "", "two words"}),
            (Args{"/opt/App.AppImage", "--x", "", "two words"}));
  EXPECT_EQ(relaunch_command("/opt/App", Args{"/opt/App"}), (Args{"/opt/App"}));
  EXPECT_EQ(relaunch_command("/opt/App", Args{}), (Args{"/opt/App"}));
  EXPECT_EQ(relaunch_command("App.AppImage", Args{"x", "a"}), (Args{"./App.AppImage", "a"}))
      << "a bare name means the file in the working directory, not a PATH lookup";
}

// Resolving again later could give another answer: Linux adds " (deleted)" to the /proc/self/exe
// link once the running file has been replaced.
TEST(Relaunch, RunningExecutableIsResolvedOnceAndKept) {
  // Bound by reference because the last check compares addresses; a copy would always differ.
  const auto& first = running_executable();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_absolute());
  EXPECT_EQ(fs::canonical("/proc/self/exe"), *first);
  EXPECT_EQ(&running_executable(), &first);
}

// The script holds back its report until a ".go" file appears, and that file is written only after
// start_with_report has returned. A call that waited for the program would see it give up after
// 200 polls of 0.05 s, about 10 s, and record released as false.
TEST(Relaunch, StartsTheProgramWithArgumentsEnvironmentAndDirectoryWithoutWaiting) {
  Scratch scratch;
  const fs::path report = scratch / "report.json";
  const fs::path program = scratch / "program.py";
  // The report is written under a temporary name and then renamed, so the polling below cannot
  // read half a JSON text.
  write_file(program,
             "#!/usr/bin/python3\n"
             "import json, os, sys, time\n"
             "go = sys.argv[1] + '.go'\n"
             "for _ in range(200):\n"
             "    if os.path.exists(go): break\n"
             "    time.sleep(0.05)\n"
             "json.dump({'argv': sys.argv, 'cwd': os.getcwd(), 'env': os.environ.get('VG_RELAUNCH_MARK'),\n"
             "           'released': os.path.exists(go)},\n"
             "          open(sys.argv[1] + '.tmp', 'w'))\n"
             "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n",
             0755);
  // Set before the start, since a process gets its environment when it is started.
  ScopedVariable mark("VG_RELAUNCH_MARK", "inherited");
  const fs::path cwd = fs::current_path();

  // "/old/program" is dropped, so the report path becomes the script's sys.argv[1].
  auto command = relaunch_command(program, std::vector<std::string>{"/old/program", report.string(), "--flag", ""});
  auto started = start_with_report(command);
  ASSERT_TRUE(started) << started.error().message;
  // The program only finishes once released: had start_with_report waited
  // for it, it would have given up and reported so.
  write_file(report.string() + ".go", "");

  // Waits up to 400 times 50 ms, or 20 s, longer than the script's own 10 s, so a script that gave
  // up still gets to say so.
  for (int i = 0; i < 400 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(report));
  auto seen = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(seen["argv"], (std::vector<std::string>{program.string(), report.string(), "--flag", ""}));
  EXPECT_EQ(seen["cwd"], cwd.string());
  EXPECT_EQ(seen["env"], "inherited");
  EXPECT_EQ(seen["released"], true) << "start_with_report waited for the program";
  end_started_program(*started);
}

// A failed exec comes back as an error of start_with_report itself, not as a later exit of a
// child. The second file exists but has no execute permission.
TEST(Relaunch, AProgramThatCannotStartIsReported) {
  Scratch scratch;
  auto missing = start_with_report({(scratch / "missing").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  write_file(scratch / "not-executable", "#!/bin/sh\n", 0644);
  EXPECT_FALSE(start_with_report({(scratch / "not-executable").string()}));
}


// The variable is inherited, so it may describe the AppImage that launched this program and not
// this program. own_appimage therefore drops it for Deb and Rpm, and never makes up a value when
// it is unset.
TEST(Relaunch, AppImageVariableCountsOnlyInACopyThatUpdatesAsAnAppImage) {
  const std::optional<std::string> inherited = "/home/u/Launcher.AppImage";
  struct Case {
    std::optional<PackageKind> kind;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {PackageKind::AppImage, inherited},
           {std::nullopt, inherited},  // no marker: updated as an AppImage
           {PackageKind::Deb, std::nullopt},
           {PackageKind::Rpm, std::nullopt},
       }) {
    EXPECT_EQ(own_appimage(c.kind, inherited), c.expected) << bundle_type_name(c.kind);
    EXPECT_EQ(own_appimage(c.kind, std::nullopt), std::nullopt);
  }
  // A .deb copy started from an AppImage launcher relaunches itself.
  EXPECT_EQ(relaunch_program(own_appimage(PackageKind::Deb, inherited), fs::path("/usr/bin/vantaglide")),
            "/usr/bin/vantaglide");
}

// A stand-in for the new version: a script that does what `behaviour` says
// with the report descriptor it was given.
fs::path new_version(const Scratch& scratch) {
  // The same file is rewritten on each call, so one scratch directory serves all cases; the
  // behaviour is chosen by the first argument.
  const fs::path program = scratch / "new-version.py";
  write_file(program,
             "#!/usr/bin/python3\n"
             "import os, signal, sys, time\n"
             "fd = os.environ.get('VANTAGLIDE_START_REPORT_FD')\n"
             "behaviour = sys.argv[1]\n"
             "if behaviour == 'report': os.write(int(fd), b'\\x01'); time.sleep(30)\n"
             "if behaviour == 'report-and-exit-1': os.write(int(fd), b'\\x01'); sys.exit(1)\n"
             "if behaviour == 'close-then-fail': os.close(int(fd)); time.sleep(0.3); sys.exit(4)\n"
             "if behaviour == 'exit-0': sys.exit(0)\n"
             "if behaviour == 'exit-3': sys.exit(3)\n"
             "if behaviour == 'segv': os.kill(os.getpid(), signal.SIGSEGV)\n"
             "if behaviour == 'silent': time.sleep(60)\n"
             "if behaviour == 'ignore-term': signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(60)\n",
             0755);
  return program;
}

// Signal 0 delivers nothing and only checks the pid. Failures other than ESRCH, such as a lack of
// permission, still mean that the process exists. So does a zombie, hence a false result for our
// own child proves that it was reaped as well.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Runs one script per outcome. Only a report or an exit with status 0 counts as started.
TEST(StartCheck, OutcomesOfTheNewVersion) {
  using Kind = StartOutcome::Kind;
  struct Case {
    std::string_view behaviour;
    Kind kind;
    // The exit status for Exited, the signal number for Signalled, and 0 for the other two kinds.
    int code;
    bool started;
  };
  Scratch scratch;
  // The byte outranks what follows, so report-and-exit-1 is Reported even though the status is 1.
  // A pipe closed without a byte is no report: close-then-fail exits 0.3 s later, and the wait has
  // to go on until it has status 4.
  for (const Case& c : std::initializer_list<Case>{
           {"report", Kind::Reported, 0, true},
           {"report-and-exit-1", Kind::Reported, 0, true},  // it did start
           {"exit-0", Kind::Exited, 0, true},               // a program may end on purpose
           {"exit-3", Kind::Exited, 3, false},
           {"close-then-fail", Kind::Exited, 4, false},
           {"segv", Kind::Signalled, SIGSEGV, false},
           {"silent", Kind::Silent, 0, false},
       }) {
    auto started = start_with_report({new_version(scratch).string(), std::string(c.behaviour)});
    ASSERT_TRUE(started) << started.error().message;
    // Kept apart from *started, so the check at the end does not depend on what
    // end_started_program leaves in it.
    const pid_t pid = started->pid;
    // "silent" sleeps for 60 s and so uses up the full 3 s; the other cases are settled earlier.
    auto outcome = wait_for_start(*started, std::chrono::milliseconds(3000));
    EXPECT_EQ(outcome.kind, c.kind) << c.behaviour;
    EXPECT_EQ(outcome.code, c.code) << c.behaviour;
    EXPECT_EQ(outcome.started(), c.started) << c.behaviour;
    end_started_program(*started);
    EXPECT_FALSE(process_exists(pid)) << c.behaviour << ": still running (or not reaped)";
  }
}

// An ignored signal stays ignored across exec, so the background sleep disregards SIGTERM just as
// the shell does. Both have to be killed, not just the process that was started.
TEST(StartCheck, AProgramThatIgnoresTheRequestToEndIsKilledWithWhatItStarted) {
  Scratch scratch;
  const fs::path program = scratch / "stubborn.sh";
  write_file(program, "#!/bin/sh\ntrap '' TERM\nsleep 60 &\necho $! > \"$1\"\nwait\n", 0755);
  auto started = start_with_report({program.string(), (scratch / "child").string()});
  ASSERT_TRUE(started);
  const pid_t pid = started->pid;
  // The half second also gives the script time to write its child's pid, which is read further
  // down.
  EXPECT_EQ(wait_for_start(*started, std::chrono::milliseconds(500)).kind, StartOutcome::Kind::Silent);
  end_started_program(*started);
  EXPECT_FALSE(process_exists(pid));
  const pid_t child = std::stoi(read_file(scratch / "child"));
  // The sleep is not our child, so another process reaps it once the shell is gone. That may take
  // a moment, hence up to 100 checks 20 ms apart; the shell itself was checked at once.
  for (int i = 0; i < 100 && process_exists(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(process_exists(child)) << "the new version's own child outlived it";
}

// The script makes the descriptor non-inheritable and deletes the variable before it starts a
// child. It passes close_fds=False, so it is the descriptor's own flag, and not Python closing
// everything, that keeps it from the child. The child should print None and False.
TEST(StartCheck, TheReportDescriptorReachesTheNewVersionOnlyAndNoGrandchild) {
  Scratch scratch;
  const fs::path report = scratch / "seen.json";
  const fs::path program = scratch / "look.py";
  // The new version's child looks for the variable and the descriptor.
  write_file(program,
             "#!/usr/bin/python3\n"
             "import json, os, subprocess, sys\n"
             "fd = int(os.environ['VANTAGLIDE_START_REPORT_FD'])\n"
             "os.set_inheritable(fd, False)\n"
             "del os.environ['VANTAGLIDE_START_REPORT_FD']\n"
             "child = subprocess.run([sys.executable, '-c', 'import os, sys; print(os.environ.get(\"VANTAGLIDE_START_REPORT_FD\"), os.path.exists(\"/proc/self/fd/\" + sys.argv[1]))', str(fd)], capture_output=True, text=True, close_fds=False).stdout.split()\n"
             "open(sys.argv[1], 'w').write(json.dumps({'fd_open': os.path.exists('/proc/self/fd/%d' % fd), 'child': child}))\n"
             "os.write(fd, b'\\x01')\n",
             0755);
  auto started = start_with_report({program.string(), report.string()});
  ASSERT_TRUE(started);
  // The bound is generous because the script runs a second Python before it reports. It writes its
  // findings before the byte, so they can be read once Reported is seen.
  EXPECT_EQ(wait_for_start(*started, std::chrono::milliseconds(10000)).kind, StartOutcome::Kind::Reported);
  end_started_program(*started);
  auto seen = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(seen["fd_open"], true);
  EXPECT_EQ(seen["child"], (std::vector<std::string>{"None", "False"}));
  EXPECT_EQ(std::getenv("VANTAGLIDE_START_REPORT_FD"), nullptr) << "this process's own environment is unchanged";
}

// The bound is given in milliseconds and shown in seconds, with a fraction only where there is
// one: 20000 becomes "20 s" and 2500 becomes "2.5 s". A signal without a known name, such as 200,
// is shown by number alone.
TEST(StartCheck, ReasonsNameTheStatusTheSignalOrTheBound) {
  using Kind = StartOutcome::Kind;
  const auto bound = std::chrono::milliseconds(20000);
  EXPECT_EQ(start_failure_reason({Kind::Exited, 1}, bound), "it exited with status 1");
  EXPECT_EQ(start_failure_reason({Kind::Signalled, SIGSEGV}, bound), "it was ended by signal 11 (SIGSEGV)");
  EXPECT_EQ(start_failure_reason({Kind::Signalled, 200}, bound), "it was ended by signal 200");
  EXPECT_EQ(start_failure_reason({Kind::Silent, 0}, bound), "it did not report its start within 20 s");
  EXPECT_EQ(start_failure_reason({Kind::Silent, 0}, std::chrono::milliseconds(2500)),
            "it did not report its start within 2.5 s");
}

// Plays the new program's side within this process: take the descriptor, send the byte, and see it
// arrive at the read end.
TEST(StartReport, TakenOnceFromTheEnvironmentAndClosedOnExec) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // pipe() leaves close-on-exec off, so the flag found below was set by take_start_report.
  ScopedVariable variable("VANTAGLIDE_START_REPORT_FD", std::to_string(fds[1]));
  auto taken = take_start_report();
  ASSERT_EQ(taken, fds[1]);
  EXPECT_EQ(std::getenv("VANTAGLIDE_START_REPORT_FD"), nullptr) << "no program started from here sees it";
  EXPECT_TRUE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(take_start_report(), std::nullopt) << "taken once";
  send_start_report(*taken);
  char byte = 0;
  // Has to come after the send: with the write end open and nothing written, this read would
  // block.
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1) << "closed after the report";
  ::close(fds[0]);
}

// Each value fails for its own reason: not a number, trailing text, negative, standard error, not
// open, the read end of a pipe, or a writable file that is no pipe. The variable has to go even
// when its value is refused, so that programs started later do not inherit it.
TEST(StartReport, ValuesThatNameNoWritablePipeAreIgnoredAndRemoved) {
  Scratch scratch;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int file = ::open((scratch / "file").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  for (const std::string& value : {std::string(""), std::string("abc"), std::string("7x"), std::string("-1"),
                                  std::string("2"), std::string("99999"), std::to_string(fds[0]),
                                  std::to_string(file)}) {
    // Made anew in each round, because take_start_report removes the variable.
    ScopedVariable variable("VANTAGLIDE_START_REPORT_FD", value);
    EXPECT_EQ(take_start_report(), std::nullopt) << "'" << value << "'";
    EXPECT_EQ(std::getenv("VANTAGLIDE_START_REPORT_FD"), nullptr);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(file);
}

}  // namespace
}  // namespace vantaglide::update
