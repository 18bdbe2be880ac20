/*
 * Children are started through posix_spawnp, and all but the unwaited one are reaped with waitpid.
 * Each public function queues its redirections in a SpawnSetup, then calls spawn, which adds the
 * environment and working directory and returns the pid. When pipes are involved, the parent drops
 * its copies of the child's ends straight after the spawn, reads the output to its end and waits
 * last. A child blocked on a full pipe would never exit, so waiting first could hang.
 */
#include "update/install/install_process.hpp"

#include "update/core/child_environment.hpp"
#include "process/spawn_setup.hpp"
#include "update/install/install_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>

extern char** environ;

namespace vantaglide::update {
namespace {

enum class Input { Own, Empty, Pipe };
enum class Output { Own, Pipe };

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // With O_CLOEXEC the child keeps just the copies that the dup2 actions place on 0, 1 and 2.
  // Otherwise it would also inherit the write end of its own standard input and never see that
  // stream end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

using process::SpawnSetup;

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

Result<pid_t> spawn(const std::vector<std::string>& argv, SpawnSetup& setup) {
  std::vector<char*> args;
  // The pointers borrow from `argv`, which must outlive the call and hold at least the program
  // name, since args[0] is what gets looked up.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Started from an AppImage, children get the user's environment and
  // working directory back (the bundle's directory may vanish under them).
  const ChildSetup child = child_setup(this_environment());
  // These pointers refer to strings owned by `child`, so `child` has to stay alive until
  // posix_spawnp returns.
  std::vector<char*> env;
  for (const auto& entry : child.environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  if (child.working_directory) {
    struct stat info {};
    // A failing chdir action makes the whole spawn fail, so a directory that is gone, or is no
    // directory, is replaced by "/".
    const bool usable = ::stat(child.working_directory->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    posix_spawn_file_actions_addchdir_np(&setup.actions, usable ? child.working_directory->c_str() : "/");
  }
  pid_t pid = 0;
  // glibc reports a failed exec (e.g. ENOENT) through the return value.
  int error = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), env.data());
  if (error != 0) return std::unexpected(os_error(error));
  return pid;
}

Result<Exited> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  // A child killed by a signal gives false, just like one that exits with status 1; an error means
  // that waitpid itself failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes to a pipe whose reader may be gone without this thread receiving
// SIGPIPE (the program ignores it anyway; a test binary may not).
Result<void> write_to_child(int fd, std::span<const std::uint8_t> bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending belongs to someone else and must survive this call, so its
  // presence is noted before writing.
  const bool was_pending = sigismember(&pending, SIGPIPE);

  auto written = write_all(fd, bytes);

  sigpending(&pending);
  // A SIGPIPE raised by the write is consumed while still blocked; restoring the mask first would
  // deliver it. The zero timeout keeps this from waiting.
  if (!was_pending && sigismember(&pending, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Reads both pipes to their end; what arrives on `keep` goes to `kept`.
Result<void> drain(UniqueFd keep, UniqueFd drop, SecretBytes* kept) {
  std::array<std::uint8_t, 4096> buffer;
  // Both pipes are polled together, because a child that fills one while the parent reads only the
  // other would stall. poll skips negative descriptors, so setting fd to -1 retires a stream, and
  // the loop ends once both are -1.
  std::array<pollfd, 2> fds{pollfd{keep.get(), POLLIN, 0}, pollfd{drop.get(), POLLIN, 0}};
  Result<void> result;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(os_error(errno));
      break;
    }
    for (auto& entry : fds) {
      if (entry.fd < 0 || entry.revents == 0) continue;
      ssize_t got = ::read(entry.fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        entry.fd = -1;  // end of stream (or a broken one: nothing more to read)
        continue;
      }
      if (kept && entry.fd == keep.get()) kept->append(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
  // The buffer may have held a password typed into a dialog; sodium_memzero is not optimised away
  // as a plain memset could be.
  sodium_memzero(buffer.data(), buffer.size());
  return result;
}

}  // namespace

Result<Exited> run_with_own_streams(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  auto pid = spawn(argv, setup);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

Result<void> start_without_waiting(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  auto pid = spawn(argv, setup);
  // Only a failure to start is reported; how the child ends is not learned here.
  if (!pid) return std::unexpected(pid.error());
  return {};
}

Result<Exited> run_capturing_output(const std::vector<std::string>& argv, SecretBytes& output) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  auto pid = spawn(argv, setup);
  if (!pid) return std::unexpected(pid.error());
  // While the parent holds a write end, the pipe never reports end of stream and drain would not
  // return.
  out->write = UniqueFd();
  err->write = UniqueFd();

  auto drained = drain(std::move(out->read), std::move(err->read), &output);
  // The wait comes before the drain error is looked at, so the child is reaped on that path too.
  auto exited = wait_for(*pid);
  if (!drained) return std::unexpected(drained.error());
  return exited;
}

Result<Exited> run_feeding_input(const std::vector<std::string>& argv, std::span<const std::uint8_t> input) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  auto pid = spawn(argv, setup);
  if (!pid) return std::unexpected(pid.error());
  in->read = UniqueFd();
  out->write = UniqueFd();
  err->write = UniqueFd();

  // The input is small (a password line): it fits the pipe, so writing it
  // before reading the child's output cannot deadlock.
  auto written = write_to_child(in->write.get(), input);
  // Closing is what tells the child its input is complete, and a failed close counts as a failed
  // write. The assignment below covers the case where the write failed and close was not called.
  if (written) written = in->write.close();
  in->write = UniqueFd();
  auto drained = drain(std::move(out->read), std::move(err->read), nullptr);
  auto exited = wait_for(*pid);
  if (!written) return std::unexpected(written.error());
  if (!drained) return std::unexpected(drained.error());
  return exited;
}

}  // namespace vantaglide::update
