/*
 * Builds the configuration on a worker thread that writes its result straight into a local
 * variable of the waiting caller, then moves it into a shared read-only record.
 */
#include "app/construction.hpp"

#include "app/fatal.hpp"

#include <cstring>
#include <expected>
#include <pthread.h>

namespace vantaglide::app {
namespace {

constexpr std::size_t kStackSize = 8 * 1024 * 1024;

void* build(void* out) {
  pthread_setname_np(pthread_self(), "config-build");
  *static_cast<std::expected<config::Context, std::string>*>(out) = config::build_context();
  return nullptr;
}

}  // namespace

std::shared_ptr<const config::Context> construct_context() {
  std::expected<config::Context, std::string> result = std::unexpected(std::string("not built"));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  // The worker holds a pointer to result on this stack frame, so nothing may leave this function
  // or read result before the join.
  int error = pthread_create(&thread, &attr, build, &result);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno.
  if (error != 0) {
    fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_join(thread, nullptr);
  if (!result) fatal_stop("failed to build the application configuration: " + result.error());
  return std::make_shared<const config::Context>(std::move(*result));
}

}  // namespace vantaglide::app
