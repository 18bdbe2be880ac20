/*
 * Tests small helpers of the program's start and of its process: text encoding, random keys, the
 * fatal stop, the hand-off script, the captured environment and work at lower priority. The cases
 * share no fixture and can run in any order. Some touch the process itself, by setting environment
 * variables or by starting threads.
 */
#include "app/environment.hpp"
#include "app/fatal.hpp"
#include "app/invoke_key.hpp"
#include "app/lower_priority.hpp"
#include "app/setup_hook.hpp"
#include "app/z85.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <new>
#include <stdexcept>
#include <set>
#include <string>

using namespace vantaglide::app;

TEST(Z85, EncodesTheReferenceVector) {
  // The test vector of the Z85 definition.
  const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(Z85, EdgeValuesAndLengths) {
  EXPECT_EQ(z85_encode(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(z85_encode(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  EXPECT_EQ(z85_encode(std::span<const std::uint8_t>{}), "");
  // Z85 writes four bytes as five characters, so three bytes have no encoding and the result is
  // empty, whereas no bytes at all give a valid empty string.
  EXPECT_FALSE(z85_encode(std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST(InvokeKey, TwentyZ85CharactersNewEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key) << key.error();
    // Twenty characters stand for 16 bytes, at five characters for each four.
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"),
              std::string::npos);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(FatalStop, ReportNamesThreadLocationAndMessage) {
  // The location is captured once, so the report and the expected text name the same line and
  // column.
  auto here = std::source_location::current();
  std::string report = fatal_report("config-build", here, "unable to create thread with 8MiB stack");
  EXPECT_EQ(report, "vantaglide: thread 'config-build' stopped at " + std::string(here.file_name()) +
                        ":" + std::to_string(here.line()) + ":" + std::to_string(here.column()) +
                        ":\nunable to create thread with 8MiB stack\n");
}

TEST(FatalStop, EndsTheProcessWithAFailureStatus) {
  // EXPECT_EXIT runs the call in a child process and matches the pattern against its standard
  // error, since the call would otherwise end the test program.
  EXPECT_EXIT(fatal_stop("Failed to setup app: gone"), testing::ExitedWithCode(101),
              "stopped at .*\nFailed to setup app: gone\n");
}

TEST(SetupHook, HandOffScript) {
  EXPECT_EQ(handoff_script("https://app.example.test"),
            "window.location.replace('https://app.example.test');");
}

TEST(Environment, CapturesArgumentsAndAppImageVariables) {
  setenv("APPIMAGE", "/tmp/Vantaglide.AppImage", 1);
  unsetenv("APPDIR");
  char arg0[] = "/usr/bin/vantaglide";
  char arg1[] = "--not-an-option";
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this argument shows that arguments are
  // kept byte for byte.
  char arg2[] = "\xff\xfe raw bytes";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  EnvironmentRecord record = capture_environment(3, argv);
  EXPECT_EQ(record.args, (std::vector<std::string>{arg0, arg1, arg2}));
  EXPECT_EQ(record.appimage, "/tmp/Vantaglide.AppImage");
  EXPECT_FALSE(record.appdir);
  unsetenv("APPIMAGE");
}

// On Linux each thread has its own nice value, and PRIO_PROCESS with a thread id reads that
// thread's.
int this_thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(LowerPriority, WorkRunsOnAnotherThreadTenStepsNicerAndTheCallerKeepsItsPriority) {
  const int before = this_thread_nice();
  const pid_t caller = gettid();
  auto [worker, nice, text] = run_at_lower_priority([] {
    return std::tuple(gettid(), this_thread_nice(), std::string("result"));
  });
  EXPECT_NE(worker, caller);
  // 19 is the highest nice value: from 0 the work runs at 10, from 15 at 19 and not 25.
  EXPECT_EQ(nice, std::min(before + 10, 19));
  EXPECT_EQ(text, "result");
  EXPECT_EQ(this_thread_nice(), before) << "the calling thread keeps its priority";
}

TEST(LowerPriority, AnExceptionOfTheWorkReachesTheCallerUnchanged) {
  // A type local to this test: the catch below matches only if the exception arrives with its own
  // type, not as a plain std::runtime_error.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  const pid_t caller = gettid();
  pid_t thrower = 0;
  try {
    run_at_lower_priority([&]() -> int {
      thrower = gettid();
      throw Refused("no room");
    });
    FAIL() << "the exception was lost";
  } catch (const Refused& refused) {
    EXPECT_STREQ(refused.what(), "no room");
  }
  EXPECT_NE(thrower, caller) << "the work ran on its own thread";
  // Allocation failures too: the update check's parser can run out of memory.
  EXPECT_THROW(run_at_lower_priority([]() -> std::string { throw std::bad_alloc(); }), std::bad_alloc);
  // The caller can go on using the helper afterwards.
  EXPECT_EQ(run_at_lower_priority([] { return 7; }), 7);
}
