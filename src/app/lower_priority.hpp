// Work that must not compete with the window's start for the processor.
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vantaglide::app {

// Raises the calling thread's nice value by 10. Linux keeps the value per
// thread; threads and processes started from this thread inherit it. Best
// effort: the thread keeps its priority when the system refuses.
void lower_this_thread_priority();

// Runs work() on a new thread at the lower priority and waits for its
// result. The calling thread, and whatever it starts afterwards, keeps its
// own priority (an unprivileged thread could not raise it back). When no
// thread can be started, work() runs on the calling thread as it is. An
// exception that work() throws reaches the caller as if work() had run on
// its thread (escaping the new thread would end the process).
template <typename Work>
auto run_at_lower_priority(Work work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::exception_ptr failure;
  std::thread thread;
  try {
    thread = std::thread([&] {
      lower_this_thread_priority();
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return work();
  }
  thread.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace vantaglide::app
