// Waits for tests on the simulated board that let simulated time run.
#pragma once

#include <chrono>
#include <cstdint>

#include "FreeRTOS.h"
#include "sim/cortex_m.h"
#include "sim/race_detector.h"
#include "task.h"
#include "test_text.h"

namespace sim_test {

// A wait that has not seen its event after this much wall-clock time is a
// hang; the limits that decide a test are in simulated time.
constexpr std::chrono::seconds kWallSafetyNet{60};

// What `look` returns, read as the test's look at the firmware's state, not as
// an access of the task that looks: the race detector does not see it (a
// test reads what other tasks write while nothing orders it, as a debugger
// does; on the simulated core the look runs whole between two preemption
// points).
template <typename Look>
auto unseen(const Look& look) {
  sim_race_unseen_begin();
  auto seen = look();
  sim_race_unseen_end();
  return seen;
}

// Lets simulated time run (1 ms steps) until pred() holds; false once `limit`
// of simulated time has passed without it. Peers and models hold the clock
// while they work (sim::HostPeer), so the limit does not depend on the host's
// speed; kWallSafetyNet only ends a hang.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const uint64_t until = sim::now_ns() + static_cast<uint64_t>(limit.count()) * 1000000u;
  const auto hang = std::chrono::steady_clock::now() + kWallSafetyNet;
  while (!unseen(pred)) {
    if (sim::now_ns() >= until || std::chrono::steady_clock::now() > hang) return false;
    vTaskDelay(1);
  }
  return true;
}

}  // namespace sim_test
