#include "shell/webview/sandbox_probe.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vantaglide::shell::webview {
namespace {

std::optional<long> read_switch(const char* path) {
  std::ifstream file(path);
  long value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

bool runnable(std::string_view path) { return access(std::string(path).c_str(), X_OK) == 0; }

// bwrap's first line of complaint, kept short for the one line we print.
std::string first_line(const char* text) {
  std::string line = text ? text : "";
  line = line.substr(0, line.find('\n'));
  constexpr std::size_t kLongest = 200;
  if (line.size() > kLongest) line = line.substr(0, kLongest) + "...";
  return line;
}

// The namespaces and mounts the engine asks bwrap for, around a program
// that does nothing. The environment is passed on as the engine passes it.
BwrapTrial try_bwrap() {
  std::string bwrap(kBwrapPath);
  const char* argv[] = {bwrap.c_str(), "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                        "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true",
                        nullptr};
  g_autofree char* errors = nullptr;
  g_autoptr(GError) error = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    return {false, error->message};
  }
  if (!g_spawn_check_wait_status(status, nullptr)) return {false, first_line(errors)};
  return {true, {}};
}

std::optional<std::string> refusal_here() {
  SandboxFacts facts = measure_sandbox_facts();
  return sandbox_refusal(facts);
}

}  // namespace

SandboxFacts measure_sandbox_facts() {
  SandboxFacts facts;
  facts.bwrap_runnable = runnable(kBwrapPath);
  facts.dbus_proxy_runnable = runnable(kDbusProxyPath);
  facts.max_user_namespaces = read_switch("/proc/sys/user/max_user_namespaces");
  facts.unprivileged_userns_clone = read_switch("/proc/sys/kernel/unprivileged_userns_clone");
  facts.apparmor_restricts_userns = read_switch("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
  if (sandbox_needs_trial(facts)) facts.trial = try_bwrap();
  return facts;
}

void confine_web_content(WebKitWebContext* context) {
  static const std::optional<std::string> refusal = [] {
    auto reason = refusal_here();
    if (reason) {
      std::string line = sandbox_refusal_line(*reason);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    return reason;
  }();
  if (refusal) return;
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  const char* appdir = std::getenv("APPDIR");
  if (auto bundle = bundle_directory_for_sandbox(appdir ? std::optional<std::string>(appdir) : std::nullopt)) {
    if (access(bundle->c_str(), R_OK | X_OK) == 0) {
      webkit_web_context_add_path_to_sandbox(context, bundle->c_str(), TRUE);
    }
  }
}

}  // namespace vantaglide::shell::webview
