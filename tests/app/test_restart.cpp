#include "app/restart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vantaglide::app;
using namespace std::chrono_literals;

namespace {

// The update task's side: asks to relaunch and, when allowed, takes a while
// to start the new version before it settles.
struct Relauncher {
  EndGate& gate;
  std::atomic<bool> settled{false};

  bool relaunch() {
    if (!gate.begin_relaunch()) return false;
    std::this_thread::sleep_for(100ms);
    settled = true;
    gate.end_relaunch();
    return true;
  }
};

}  // namespace

TEST(EndGate, ARelaunchAskedForWhileTheLoopEndsIsRefusedOrCarriedOutNeverCutOff) {
  // The request arrives exactly between the main thread's marking the loop
  // as ended and its decision to end the process: the interleaving in which
  // a restart used to be lost.
  EndGate gate;
  Relauncher task{gate};
  std::future<bool> accepted;
  gate.close([&] {
    accepted = std::async(std::launch::async, [&] { return task.relaunch(); });
    // Let the request reach the gate before the main thread goes on.
    std::this_thread::sleep_for(50ms);
  });
  const bool settled_when_closed = task.settled;
  const bool was_accepted = accepted.get();
  EXPECT_TRUE(!was_accepted || settled_when_closed)
      << "a relaunch was accepted, yet the process went on to end before it had settled";
  EXPECT_FALSE(was_accepted) << "once the loop has ended, a relaunch is refused";
}

TEST(EndGate, TheLoopEndingDuringARelaunchWaitsForIt) {
  EndGate gate;
  ASSERT_TRUE(gate.begin_relaunch());
  std::atomic<bool> closed{false};
  std::thread main_thread([&] {
    gate.close();
    closed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(closed) << "the process would end under a relaunch that has not settled";
  gate.end_relaunch();
  main_thread.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(gate.begin_relaunch()) << "no relaunch begins once the process is ending";
}

TEST(EndGate, RelaunchesBeforeTheLoopEndsDoNotHoldItUp) {
  EndGate gate;
  ASSERT_TRUE(gate.begin_relaunch());
  gate.end_relaunch();
  gate.close();  // returns at once
  EXPECT_FALSE(gate.begin_relaunch());
}
