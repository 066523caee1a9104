// Waits of the tests whose peers live in wall time (the main processor's
// side, the firmware process from outside).
#pragma once

#include <chrono>
#include <thread>

namespace host_test {

// Asks `pred` again every `poll` until it holds (true) or `limit` of wall
// time has passed (false): for an event that shows only in a predicate.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace host_test
