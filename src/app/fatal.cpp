/*
 * Formats a report and ends the process from whichever thread calls, with no unwinding.
 */
#include "app/fatal.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace vantaglide::app {

std::string fatal_report(std::string_view thread, const std::source_location& where,
                         std::string_view message) {
  return fmt::format("vantaglide: thread '{}' stopped at {}:{}:{}:\n{}\n", thread,
                     where.file_name(), where.line(), where.column(), message);
}

void fatal_stop(std::string_view message, std::source_location where) {
  char name[64] = "unnamed";
  pthread_getname_np(pthread_self(), name, sizeof name);
  // On Linux the main thread's id equals the process id; other threads go by their pthread name.
  std::string report = fatal_report(getpid() == gettid() ? "main" : name, where, message);
  // One write, no buffering: the process ends right after.
  [[maybe_unused]] auto written = write(STDERR_FILENO, report.data(), report.size());
  // Unlike exit, _exit runs no atexit handlers or static destructors, which could touch state
  // other threads still use.
  _exit(101);
}

}  // namespace vantaglide::app
