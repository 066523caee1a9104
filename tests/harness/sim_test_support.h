// Waits for tests on the simulated board that let simulated time run.
#pragma once

#include <chrono>
#include "FreeRTOS.h"
#include "task.h"
#include "test_text.h"

namespace sim_test {

// Lets simulated time run (1 ms steps) until pred() holds; false after `limit`
// of wall-clock time without it.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    vTaskDelay(1);
  }
  return true;
}

}  // namespace sim_test
