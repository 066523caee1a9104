// Helpers of the interrupt, fault, clock and DMA tests: the firmware's vector
// table, a log capture and a death-test expectation on the crash report.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/core.h"
#include "sim/startup.h"
#include "sim_test.h"
#include "vexu/core/log.h"

namespace irq_test {

constexpr int kHalt = sim_test::kHaltExitCode;

// The exception number of peripheral line `irq` (what IPSR shows in its handler).
constexpr unsigned exc(unsigned irq) { return static_cast<unsigned>(CORE_EXC_IRQ0) + irq; }

using runtime_test::LogCapture;

// The crash report's first line for a crash in exception `origin`.
inline std::string crash_line(const std::string& origin, const std::string& message) {
  return "\x1b[0;31m[CRASH][ISR " + origin + "] " + message;
}

}  // namespace irq_test
