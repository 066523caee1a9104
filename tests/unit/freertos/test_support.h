// Small helpers for the kernel's tests.
#pragma once

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "sim/cortex_m.h"
#include "sim_test.h"
#include "task.h"

namespace kt {

// An ordered record of what ran; the tests compare it with the expected order.
struct Trace {
  std::vector<std::string> events;
  void add(const std::string& e) {
    sim::HostScope host;
    events.push_back(e);
  }
};

// Installs `handler` on peripheral line `irq` with a 6-bit priority and enables it.
inline void install_irq(unsigned irq, void (*handler)(), uint32_t priority) {
  sim::set_vector(CORE_EXC_IRQ0 + irq, handler);
  NVIC_SetPriority(static_cast<int32_t>(irq), priority);
  NVIC_EnableIRQ(static_cast<int32_t>(irq));
}

}  // namespace kt
