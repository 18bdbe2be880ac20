// The top of the update task: whatever the update does, even throw, ends in
// its one "updater: ..." line on standard error and the process goes on.
// Each case runs in a child process whose standard error the test reads,
// the task on its own thread as in the program.
#include "app/update_task.hpp"
#include "shell/task_runtime.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantaglide::app {
namespace {

struct ChildOutcome {
  int status = -1;
  std::string stderr_text;
};

// Runs `task` on a blocking task thread of a child process, waits for it to
// finish there, and reports how the child ended and what it wrote to
// standard error.
template <typename Task>
ChildOutcome in_child(Task task) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::atomic<bool> done{false};
    if (!shell::spawn_blocking_task([&] {
          task();
          done = true;
        })) {
      ::_exit(3);
    }
    // Bounded only as a safety net; the task ends at once.
    for (int i = 0; i < 60'000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::_exit(done ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(child, &outcome.status, 0);
  return outcome;
}

TEST(UpdateTask, EveryOutcomeOfTheUpdateIsOneLineAndTheProcessGoesOn) {
  struct Case {
    const char* name;
    UpdateBody body;
    std::string line;
  };
  const std::vector<Case> cases{
      {"no update", [](const AppHandle&) -> std::optional<std::string> { return std::nullopt; }, ""},
      {"a failure", [](const AppHandle&) -> std::optional<std::string> { return "no network"; },
       "updater: no network\n"},
      // Memory that ran out while a package was read, right after a large
      // one was held.
      {"out of memory", [](const AppHandle&) -> std::optional<std::string> { throw std::bad_alloc(); },
       "updater: not enough memory for the update\n"},
      {"another exception",
       [](const AppHandle&) -> std::optional<std::string> { throw std::length_error("vector::reserve"); },
       "updater: the update stopped: vector::reserve\n"},
      {"not an exception type", [](const AppHandle&) -> std::optional<std::string> { throw 7; },
       "updater: the update stopped on an unknown error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<AppState>();
    const auto outcome = in_child([&] { run_update_task(app, c.body); });
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "the task ended the process: " << outcome.stderr_text;
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_EQ(outcome.stderr_text, c.line);
  }
}

// A task that lets an exception escape ends the task, not the process.
TEST(TaskRuntime, AnExceptionEscapingATaskEndsOnlyTheTask) {
  struct SetWhenGone {
    std::atomic<bool>* flag;
    ~SetWhenGone() { *flag = true; }
  };
  const auto outcome = in_child([] {
    std::atomic<bool> task_gone{false};
    // The task's captures go once the runtime is done with it, after the throw.
    shell::spawn_blocking_task([gone = std::make_shared<SetWhenGone>(&task_gone)] {
      throw std::runtime_error("escaped");
    });
    while (!task_gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.stderr_text;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
  EXPECT_EQ(outcome.stderr_text, "vantaglide: a background task stopped: escaped\n");
}

}  // namespace
}  // namespace vantaglide::app
