// Whether the engine's web process can run confined (bubblewrap: its own
// mount, PID and network namespaces, the user's files out of sight), decided
// from facts measured on this machine. No GTK here, so the decision is
// tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

// The engine starts these two helpers by these fixed paths.
inline constexpr std::string_view kBwrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";
// An AppImage's engine starts bwrap through the bundle's vg-bwrap, by this
// path relative to the bundle directory it runs in; that runs kBwrapPath
// with the host's libraries.
inline constexpr std::string_view kBundledBwrapPath = "./././vg-bwrap";

// What one run of bwrap, asked for the namespaces the engine asks for,
// ended with.
struct BwrapTrial {
  bool succeeded = false;
  std::string first_error_line;  // bwrap's own explanation, when it failed
};

struct SandboxFacts {
  bool bwrap_runnable = false;       // kBwrapPath exists and may be executed
  bool dbus_proxy_runnable = false;  // kDbusProxyPath exists and may be executed
  // The kernel's switches, when this kernel has them (unset otherwise):
  // user.max_user_namespaces, kernel.unprivileged_userns_clone (Debian's and
  // Ubuntu's older kernels), kernel.apparmor_restrict_unprivileged_userns
  // (Ubuntu 23.10 and later).
  std::optional<long> max_user_namespaces;
  std::optional<long> unprivileged_userns_clone;
  std::optional<long> apparmor_restricts_userns;
  // Whether the engine is the copy an AppImage brings (this executable lies
  // inside $APPDIR; a program an AppImage merely started does not). It
  // runs bwrap through kBundledBwrapPath, and so does the trial.
  bool engine_from_appimage = false;
  // Why the user's cache directory cannot be made, when it cannot: the
  // engine keeps each sandbox's instance files there, and bwrap failing to
  // make it would end the web process, and the program with it.
  std::optional<std::string> cache_directory_error;
  // The trial run of bwrap; absent when it was not needed to decide.
  std::optional<BwrapTrial> trial;
};

// The bwrap the engine runs, and the trial with it.
std::string_view bwrap_command(const SandboxFacts& facts);

// Whether the trial run is still needed to decide: false when the facts
// already say that the sandbox cannot work.
bool sandbox_needs_trial(const SandboxFacts& facts);

// Nothing when the web process can be confined here; otherwise why not, as
// a short phrase for the one line the program prints. A failed trial is
// explained by the kernel switch that most likely caused it.
std::optional<std::string> sandbox_refusal(const SandboxFacts& facts);

// The line printed on standard error, line feed included, when web content
// has to run without the sandbox.
std::string sandbox_refusal_line(std::string_view reason);

// What a successful trial depended on besides the facts above. A start
// that finds all of it as the last successful trial left it may take that
// trial's success instead of running bwrap during the start.
struct TrialCircumstances {
  std::string kernel;      // the kernel's release and version
  unsigned long user = 0;  // the effective user id
  // What confines this process already: its user namespace, and its
  // seccomp and no-new-privileges states (a container's, for one).
  std::string confinement;
  std::string bwrap;       // the identity of each bwrap file run (device, inode, size, times)
};

// The record of a successful trial under these facts and circumstances:
// equal records mean that nothing the trial depended on has changed.
std::string trial_record(const SandboxFacts& facts, const TrialCircumstances& circumstances);

}  // namespace vantaglide::shell::webview
