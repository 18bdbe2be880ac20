#include "shell/webview/sandbox.hpp"

#include <fmt/format.h>

namespace vantaglide::shell::webview {

namespace {

// Only the facts that trying cannot change: the helpers must be there. The
// kernel switches are left to the trial: root (and a setuid bwrap) makes its
// namespaces without a user namespace, so a 0 there does not decide alone.
std::optional<std::string> refusal_without_trial(const SandboxFacts& facts) {
  if (!facts.bwrap_runnable) return fmt::format("bubblewrap is not installed ({} is missing)", kBwrapPath);
  if (facts.cache_directory_error) {
    return fmt::format("the cache directory cannot be made ({})", *facts.cache_directory_error);
  }
  // The engine reaches the accessibility bus and the desktop portal from
  // inside the sandbox only through this proxy.
  if (!facts.dbus_proxy_runnable) {
    return fmt::format("xdg-dbus-proxy is not installed ({} is missing)", kDbusProxyPath);
  }
  return std::nullopt;
}

std::string why_the_trial_failed(const SandboxFacts& facts) {
  if (facts.max_user_namespaces == 0) return "user namespaces are switched off (user.max_user_namespaces is 0)";
  if (facts.unprivileged_userns_clone == 0) {
    return "unprivileged user namespaces are switched off (kernel.unprivileged_userns_clone is 0)";
  }
  if (facts.apparmor_restricts_userns.value_or(0) != 0) {
    return "AppArmor restricts unprivileged user namespaces (kernel.apparmor_restrict_unprivileged_userns is "
           "1) and no AppArmor profile allows them to this program";
  }
  const std::string& said = facts.trial->first_error_line;
  return said.empty() ? std::string("bubblewrap cannot make a sandbox here")
                      : fmt::format("bubblewrap cannot make a sandbox here ({})", said);
}

}  // namespace

std::string_view bwrap_command(const SandboxFacts& facts) {
  return facts.engine_from_appimage ? kBundledBwrapPath : kBwrapPath;
}

bool sandbox_needs_trial(const SandboxFacts& facts) { return !refusal_without_trial(facts).has_value(); }

std::optional<std::string> sandbox_refusal(const SandboxFacts& facts) {
  if (auto refusal = refusal_without_trial(facts)) return refusal;
  if (!facts.trial) return "bubblewrap was not tried";
  if (facts.trial->succeeded) return std::nullopt;
  return why_the_trial_failed(facts);
}

std::string sandbox_refusal_line(std::string_view reason) {
  return fmt::format("vantaglide: web pages run without a sandbox: {}\n", reason);
}

std::string trial_record(const SandboxFacts& facts, const TrialCircumstances& circumstances) {
  auto switch_value = [](const std::optional<long>& value) {
    return value ? std::to_string(*value) : std::string("none");
  };
  // The first line changes whenever the trial's own arguments do.
  return fmt::format(
      "vantaglide sandbox trial 1\n"
      "kernel {}\nuser {}\nconfinement {}\nbwrap {} {}\nmax_user_namespaces {}\n"
      "unprivileged_userns_clone {}\napparmor_restrict_unprivileged_userns {}\n",
      circumstances.kernel, circumstances.user, circumstances.confinement, bwrap_command(facts), circumstances.bwrap,
      switch_value(facts.max_user_namespaces), switch_value(facts.unprivileged_userns_clone),
      switch_value(facts.apparmor_restricts_userns));
}

}  // namespace vantaglide::shell::webview
