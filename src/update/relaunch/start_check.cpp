#include "update/relaunch/start_check.hpp"

#include "update/core/child_environment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <thread>

extern char** environ;

namespace vantaglide::update {
namespace {

using Clock = std::chrono::steady_clock;

// How often the program's end is looked at while the pipe is quiet.
constexpr std::chrono::milliseconds kTick{50};
constexpr std::chrono::milliseconds kTermGrace{3000};

std::optional<StartOutcome> reap(StartedProgram& program, int options) {
  if (program.pid <= 0) return std::nullopt;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(program.pid, &status, options)) < 0 && errno == EINTR) {
  }
  if (got != program.pid) return std::nullopt;
  program.pid = -1;
  if (WIFSIGNALED(status)) return StartOutcome{StartOutcome::Kind::Signalled, WTERMSIG(status)};
  return StartOutcome{StartOutcome::Kind::Exited, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
};

}  // namespace

Result<StartedProgram> start_with_report(const std::vector<std::string>& command) {
  if (command.empty()) return std::unexpected(os_error(EINVAL));
  int fds[2];
  // Both ends close on exec: only the new program gets the write end, through
  // the spawn's own duplication below (no other child started meanwhile by
  // another thread can inherit it).
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // The waiting side never blocks on a read (the write end may stay open in
  // a process the new program started).
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(os_error(errno));

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).starts_with(std::string(kStartReportVariable) + "=")) continue;
    environment.emplace_back(*entry);
  }
  ChildSetup child = child_setup(environment);
  child.environment.push_back(fmt::format("{}={}", kStartReportVariable, write_end.get()));

  SpawnParts spawn;
  // Duplicating a descriptor onto itself clears its close-on-exec flag in
  // the child only.
  posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), write_end.get());
  if (child.working_directory) {
    struct stat info {};
    const bool usable = ::stat(child.working_directory->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    posix_spawn_file_actions_addchdir_np(&spawn.actions, usable ? child.working_directory->c_str() : "/");
  }
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &pipe_only);
  // A group of its own, so that a program that has to be ended goes with
  // the processes it started.
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : child.environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args[0], &spawn.actions, &spawn.attributes, args.data(), env.data());
  if (error != 0) return std::unexpected(os_error(error));
  return StartedProgram{pid, std::move(read_end)};
}

StartOutcome wait_for_start(StartedProgram& program, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  bool pipe_open = static_cast<bool>(program.report);
  for (;;) {
    if (auto ended = reap(program, WNOHANG)) {
      // A report written just before the end still counts.
      char byte;
      if (pipe_open) {
        ssize_t got;
        while ((got = ::read(program.report.get(), &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got == 1) return {StartOutcome::Kind::Reported, 0};
      }
      return *ended;
    }
    const auto now = Clock::now();
    if (now >= deadline) return {StartOutcome::Kind::Silent, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::min(left, kTick);
    if (!pipe_open) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    pollfd entry{program.report.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) pipe_open = false;
    if (ready <= 0) continue;
    char byte;
    ssize_t got;
    while ((got = ::read(program.report.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) return {StartOutcome::Kind::Reported, 0};
    // Closed without a report: only the program's end or the bound is left.
    if (got == 0 || errno != EAGAIN) pipe_open = false;
  }
}

void end_started_program(StartedProgram& program) {
  if (program.pid <= 0) return;
  const pid_t group = program.pid;
  ::kill(-group, SIGTERM);
  const auto deadline = Clock::now() + kTermGrace;
  while (Clock::now() < deadline) {
    if (reap(program, WNOHANG)) break;
    std::this_thread::sleep_for(kTick);
  }
  // Whatever of the group is left, the leader included when it held out.
  ::kill(-group, SIGKILL);
  reap(program, 0);
}

std::string start_failure_reason(const StartOutcome& outcome, std::chrono::milliseconds bound) {
  switch (outcome.kind) {
    case StartOutcome::Kind::Exited:
      return fmt::format("it exited with status {}", outcome.code);
    case StartOutcome::Kind::Signalled: {
      const char* name = ::sigabbrev_np(outcome.code);
      if (!name) return fmt::format("it was ended by signal {}", outcome.code);
      return fmt::format("it was ended by signal {} (SIG{})", outcome.code, name);
    }
    case StartOutcome::Kind::Silent:
    case StartOutcome::Kind::Reported:
      break;
  }
  const auto tenths = (bound.count() + 50) / 100;
  if (tenths % 10 == 0) return fmt::format("it did not report its start within {} s", tenths / 10);
  return fmt::format("it did not report its start within {}.{} s", tenths / 10, tenths % 10);
}

}  // namespace vantaglide::update
