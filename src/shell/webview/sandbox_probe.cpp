#include "shell/webview/sandbox_probe.hpp"

#include "process/spawn_setup.hpp"
#include "shell/small_file.hpp"
#include "shell/task_runtime.hpp"
#include "shell/webview/trial_record_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <webkit2/webkit2.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

extern char** environ;

namespace vantaglide::shell::webview {
namespace {

std::optional<long> read_switch(const char* path) {
  std::ifstream file(path);
  long value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

bool runnable(std::string_view path) { return access(std::string(path).c_str(), X_OK) == 0; }

// The AppImage directory $APPDIR, when this executable lies inside it.
std::optional<std::filesystem::path> appimage_directory() {
  const char* appdir = std::getenv("APPDIR");
  if (!appdir || !*appdir) return std::nullopt;
  std::error_code error;
  std::filesystem::path bundle = std::filesystem::canonical(appdir, error);
  if (error) return std::nullopt;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto [end, _] = std::mismatch(bundle.begin(), bundle.end(), executable.begin(), executable.end());
  if (end != bundle.end()) return std::nullopt;
  return bundle;
}

// The engine makes its sandboxes' instance files under the user's cache
// directory and has bwrap bind it; make it here, as the engine would.
std::optional<std::string> cache_directory_error() {
  const char* cache = g_get_user_cache_dir();
  if (g_mkdir_with_parents(cache, 0700) != 0) {
    const int error = errno;
    return std::string(cache) + ": " + g_strerror(error);
  }
  return std::nullopt;
}

SandboxFacts measure_without_trial() {
  SandboxFacts facts;
  facts.bwrap_runnable = runnable(kBwrapPath);
  facts.dbus_proxy_runnable = runnable(kDbusProxyPath);
  facts.max_user_namespaces = read_switch("/proc/sys/user/max_user_namespaces");
  facts.unprivileged_userns_clone = read_switch("/proc/sys/kernel/unprivileged_userns_clone");
  facts.apparmor_restricts_userns = read_switch("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
  facts.engine_from_appimage = appimage_directory().has_value();
  facts.cache_directory_error = cache_directory_error();
  return facts;
}

// bwrap's first line of complaint, kept short for the one line we print.
std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  constexpr std::size_t kLongest = 200;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

// A run of bwrap that was started and not yet collected.
struct RunningTrial {
  pid_t pid = 0;
  int errors = -1;  // read end of its standard error
};

// The namespaces and the mounts that must exist that the engine asks bwrap
// for (a missing one ends the program with the engine's web process),
// around a program that does nothing, run by the bwrap the engine runs. The
// environment is passed on as the engine passes it.
//
// Started with posix_spawn, which shares this process's memory until the
// exec. A fork here, with the toolkit and the engine's libraries mapped,
// copies the page tables and write-protects every private page: it took
// 5-6 ms of the start's main thread, against under 1 ms.
std::variant<RunningTrial, BwrapTrial> start_bwrap(const SandboxFacts& facts) {
  std::string bwrap(bwrap_command(facts));
  const char* argv[] = {bwrap.c_str(), "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                        "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                        "--ro-bind", "/etc", "/etc", "--ro-bind", "/sys/block", "/sys/block",
                        "--ro-bind", "/sys/bus", "/sys/bus", "--ro-bind", "/sys/class", "/sys/class",
                        "--ro-bind", "/sys/dev", "/sys/dev", "--ro-bind", "/sys/devices", "/sys/devices",
                        "true", nullptr};
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return BwrapTrial{false, g_strerror(errno)};
  RunningTrial running;
  int failed = 0;
  {
    // Its output to /dev/null, its errors to the pipe, none of this
    // process's other descriptors.
    process::SpawnSetup spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    failed = posix_spawn(&running.pid, bwrap.c_str(), &spawn.actions, &spawn.attributes,
                         const_cast<char**>(argv), environ);
  }
  close(errors[1]);
  if (failed != 0) {
    close(errors[0]);
    return BwrapTrial{false, "cannot run " + bwrap + ": " + g_strerror(failed)};
  }
  running.errors = errors[0];
  return running;
}

BwrapTrial finish(RunningTrial running) {
  std::string said;
  char buffer[512];
  for (;;) {
    ssize_t got = read(running.errors, buffer, sizeof buffer);
    if (got > 0) {
      if (said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(running.errors);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!g_spawn_check_wait_status(status, nullptr)) return {false, first_line(said)};
  return {true, {}};
}

BwrapTrial run_to_end(std::variant<RunningTrial, BwrapTrial> started) {
  if (auto* ended = std::get_if<BwrapTrial>(&started)) return *ended;
  return finish(std::get<RunningTrial>(started));
}

// What the trial depends on besides `facts`, as this process finds it.
TrialCircumstances measure_circumstances(const SandboxFacts& facts) {
  TrialCircumstances found;
  struct utsname kernel;
  if (uname(&kernel) == 0) found.kernel = std::string(kernel.release) + " " + kernel.version;
  found.user = geteuid();
  std::error_code error;
  found.confinement = std::filesystem::read_symlink("/proc/self/ns/user", error).string();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Seccomp:") || line.starts_with("NoNewPrivs:")) found.confinement += " " + line;
  }
  struct stat entry;
  if (stat(std::string(kBwrapPath).c_str(), &entry) == 0) {
    const long long numbers[] = {static_cast<long long>(entry.st_dev), static_cast<long long>(entry.st_ino),
                                 entry.st_size, entry.st_mtim.tv_sec, entry.st_mtim.tv_nsec,
                                 entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec};
    for (long long number : numbers) found.bwrap += std::to_string(number) + " ";
  }
  // The bundle's, by its size and time alone: each mount of the image gives
  // it another device.
  if (facts.engine_from_appimage && stat(std::string(kBundledBwrapPath).c_str(), &entry) == 0) {
    found.bwrap += "bundled " + std::to_string(entry.st_size) + " " + std::to_string(entry.st_mtim.tv_sec) + " " +
                   std::to_string(entry.st_mtim.tv_nsec);
  }
  return found;
}

// Where the record of the last successful trial is kept.
std::string trial_record_path() { return program_cache_directory() + "/sandbox-trial"; }

// Some seconds after a start that turned the sandbox on, bwrap is tried
// again off the main thread; its success is recorded for the next start.
constexpr guint kRenewalDelaySeconds = 5;

void renew_trial_record() {
  const SandboxFacts facts = measure_without_trial();
  if (!sandbox_needs_trial(facts) || !run_to_end(start_bwrap(facts)).succeeded) return;
  if (g_mkdir_with_parents(program_cache_directory().c_str(), 0700) != 0) return;
  write_whole_file(trial_record_path(), trial_record(facts, measure_circumstances(facts)));
}

void schedule_trial_renewal() {
  g_timeout_add_seconds(
      kRenewalDelaySeconds,
      [](gpointer) -> gboolean {
        spawn_blocking_task(renew_trial_record);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The trial started early, if it was.
std::optional<std::variant<RunningTrial, BwrapTrial>>& early_trial() {
  static std::optional<std::variant<RunningTrial, BwrapTrial>> trial;
  return trial;
}

std::optional<std::string> decide() {
  SandboxFacts facts = measure_without_trial();
  auto& early = early_trial();
  if (sandbox_needs_trial(facts)) {
    facts.trial = run_to_end(early ? std::move(*early) : start_bwrap(facts));
  } else if (early) {
    run_to_end(std::move(*early));  // collected all the same, so no process is left behind
  }
  early.reset();
  return sandbox_refusal(facts);
}

}  // namespace

SandboxFacts measure_sandbox_facts() {
  SandboxFacts facts = measure_without_trial();
  if (sandbox_needs_trial(facts)) facts.trial = run_to_end(start_bwrap(facts));
  return facts;
}

void start_sandbox_trial() {
  if (early_trial()) return;
  const SandboxFacts facts = measure_without_trial();
  if (!sandbox_needs_trial(facts)) return;
  // The last start's trial holds while nothing it depended on has changed.
  if (take_trial_record(trial_record_path(), trial_record(facts, measure_circumstances(facts)))) {
    early_trial() = BwrapTrial{true, {}};
    return;
  }
  early_trial() = start_bwrap(facts);
}

void confine_web_content(WebKitWebContext* context) {
  static const std::optional<std::string> refusal = [] {
    auto reason = decide();
    if (reason) {
      std::string line = sandbox_refusal_line(*reason);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    } else {
      schedule_trial_renewal();
    }
    return reason;
  }();
  if (refusal) return;
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  static const std::optional<std::filesystem::path> bundle = appimage_directory();
  // Its working directory, from which the engine names its helpers. (The
  // bundle's bwrap keeps the unpacked images read-only.)
  if (bundle) webkit_web_context_add_path_to_sandbox(context, bundle->c_str(), TRUE);
}

}  // namespace vantaglide::shell::webview
