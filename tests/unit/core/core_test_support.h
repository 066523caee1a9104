// Helpers shared by the core runtime's unit tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/cortex_m.h"
#include "sim_test.h"
#include "task.h"

namespace core_test {

constexpr int kHalt = sim_test::kHaltExitCode;

// Runs `fn` as the handler of an exception (IPSR = exception) right now.
// Peripheral lines get the 6-bit priority `priority`; the exception is taken at
// the next preemption point, which is the pend itself.
inline std::function<void()>& isr_body() {
  static std::function<void()> body;
  return body;
}
inline void isr_trampoline() { isr_body()(); }

inline void run_in_exception(unsigned exception, const std::function<void()>& fn, uint32_t priority = 10) {
  isr_body() = fn;
  sim::set_vector(exception, isr_trampoline);
  if (exception >= CORE_EXC_IRQ0) {
    const auto irq = static_cast<int32_t>(exception - CORE_EXC_IRQ0);
    NVIC_SetPriority(irq, priority);
    NVIC_EnableIRQ(irq);
  }
  sim::pend(exception);
  sim::point();
}

// A peripheral interrupt handler (line 5, exception 21, "TIMER3").
inline void run_in_isr(const std::function<void()>& fn, uint32_t priority = 10) {
  run_in_exception(CORE_EXC_IRQ0 + 5, fn, priority);
}

using runtime_test::LogCapture;

}  // namespace core_test
