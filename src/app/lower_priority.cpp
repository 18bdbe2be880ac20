/*
 * Reads the calling thread's nice value and raises it, capped at the maximum.
 */
#include "app/lower_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vantaglide::app {

void lower_this_thread_priority() {
  constexpr int kStep = 10;
  constexpr int kLowest = 19;
  const id_t thread = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno tells it from a failure.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  // From 0 this sets 10; from 12 it sets 19, not 22.
  setpriority(PRIO_PROCESS, thread, current + kStep > kLowest ? kLowest : current + kStep);
}

}  // namespace vantaglide::app
