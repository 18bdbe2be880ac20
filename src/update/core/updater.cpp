/*
 * Produces an Updater in two steps: make_updater_builder copies the registered state into a
 * builder, and build_updater moves that builder's fields into the finished value. Between the two
 * calls the optional builder fields can be set to override the configuration. Endpoints are
 * checked before the executable is looked up, so an empty list is the error reported when both
 * would fail.
 */
#include "update/core/updater.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <unistd.h>

namespace vantaglide::update {
namespace {

// The path of the running executable, as the kernel names it.
Result<std::filesystem::path> current_executable() {
  // readlink writes no terminating null and returns the byte count, so the buffer is cut to that
  // length below.
  std::string buffer(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) {
    // Saved at once, because the calls that build the message may change errno.
    int error = errno;
    return fail(ErrorKind::Io, fmt::format("{} (os error {})", std::strerror(error), error));
  }
  buffer.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(buffer);
}

}  // namespace

UpdaterBuilder make_updater_builder(const UpdaterState& state, std::string app_name,
                                    Version current_version,
                                    std::optional<std::filesystem::path> executable_path) {
  // Endpoints, timeout, proxy and no_proxy keep their defaults. The state is only copied from, so
  // it can serve further builders.
  UpdaterBuilder builder;
  builder.settings = state.settings;
  builder.app_name = std::move(app_name);
  builder.current_version = std::move(current_version);
  builder.target = state.target;
  builder.headers = state.headers;
  builder.version_comparator = state.version_comparator;
  builder.executable_path = std::move(executable_path);
  return builder;
}

Result<Updater> build_updater(UpdaterBuilder builder) {
  // An override replaces the configured list even when it is empty. The configured list is copied,
  // not moved, because `settings` is handed on whole below and keeps its own endpoints.
  std::vector<Url> endpoints = builder.endpoints ? std::move(*builder.endpoints) : builder.settings.endpoints;
  if (endpoints.empty()) return fail(ErrorKind::NoEndpoints, "Updater does not have any endpoints set.");
  // Resolved even when an executable path is given: a failure is reported.
  auto executable = current_executable();
  if (!executable) return std::unexpected(executable.error());

  Updater updater;
  updater.settings = std::move(builder.settings);
  updater.app_name = std::move(builder.app_name);
  updater.current_version = std::move(builder.current_version);
  updater.endpoints = std::move(endpoints);
  updater.target = std::move(builder.target);
  updater.headers = std::move(builder.headers);
  updater.timeout = builder.timeout;
  updater.proxy = std::move(builder.proxy);
  updater.no_proxy = builder.no_proxy;
  updater.version_comparator = std::move(builder.version_comparator);
  updater.arch = std::string(kArch);
  updater.install_path = builder.executable_path ? std::move(*builder.executable_path) : std::move(*executable);
  return updater;
}

}  // namespace vantaglide::update
