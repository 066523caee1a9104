// Helpers of the interrupt, fault, clock and DMA tests: the firmware's vector
// table, a log capture and a death-test expectation on the crash report.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "runtime_test.h"
#include "sim/core.h"
#include "sim/startup.h"
#include "sim_test.h"
#include "vexu/core/log.h"

namespace irq_test {

constexpr int kHalt = sim_test::kHaltExitCode;

constexpr unsigned exc(unsigned irq) { return static_cast<unsigned>(CORE_EXC_IRQ0) + irq; }

// Everything the log handed to one handler.
struct LogCapture {
  std::string text;
  static void handler(const uint8_t* data, size_t size, void* context) {
    static_cast<LogCapture*>(context)->text.append(reinterpret_cast<const char*>(data), size);
  }
  void attach() { vexu_log_add_handler(VexuLogHandler{handler, this}); }
  void detach() { vexu_log_remove_handler(VexuLogHandler{handler, this}); }
};

// The crash report's first line for a crash in exception `origin`.
inline std::string crash_line(const std::string& origin, const std::string& message) {
  return "\x1b[0;31m[CRASH][ISR " + origin + "] " + message;
}

}  // namespace irq_test
