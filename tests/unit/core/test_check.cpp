// The crash routine and its report.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "core_test_support.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"
#include "vexu/vexu.h"

using core_test::kHalt;
using runtime_test::literal_regex;
using testing::ExitedWithCode;

namespace {

// The whole report, byte for byte; registers as given, figures that depend on
// the run (stack and heap) as any decimal number.
std::string report_regex(const std::string& origin, const std::string& message, bool with_watermark,
                         const uint32_t (&registers)[13] = {}) {
  static const char* const kHex = "0123456789abcdef";
  auto hex = [&](uint32_t v) {
    std::string s;
    do {
      s.insert(s.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    return s;
  };
  std::string text = "\r\n\x1b[0;31m[CRASH]" + origin + message;
  for (int i = 0; i < 12; i++) {
    text += "\r\n\tr" + std::to_string(i) + " : " + hex(registers[i]);
  }
  text += "\r\n\tlr : " + hex(registers[12]);
  std::string re = literal_regex(text);
  const std::string number = "[0-9]+";
  if (with_watermark) re += literal_regex("\r\n\tstack watermark: ") + number;
  re += literal_regex("\r\n\t     heap total: ") + "156524";
  re += literal_regex("\r\n\t      heap free: ") + number;
  re += literal_regex("\r\n\t heap watermark: ") + number;
  re += literal_regex(
      "\r\n\nNo additional crash handler defined.\r\n"
      "\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
  return "^" + re + "$";
}

// Starts a thread named `name` running `fn` and waits for ever.
void in_thread(const char* name, void (*fn)()) {
  struct Body {
    static int32_t run(void* context) {
      reinterpret_cast<void (*)()>(context)();
      return 0;
    }
  };
  VexuThread* thread = vexu_thread_alloc_ex(name, 4096, Body::run, reinterpret_cast<void*>(fn));
  vexu_thread_start(thread);
  vexu_thread_join(thread);
}

}  // namespace

TEST(Crash, CheckInAThreadPrintsTheWholeReport) {
  EXPECT_EXIT(runtime_test::run_here([] { in_thread("Worker", [] { vexu_check(1 + 1 == 3); }); }),
              ExitedWithCode(kHalt), report_regex("[Worker] ", "vexu_check failed", true));
}

TEST(Crash, MessageCodesAndTexts) {
  struct Case {
    void (*crash)();
    const char* text;
  };
  const Case cases[] = {
      {[] { vexu_crash(nullptr); }, "Fatal Error"},
      {[] { vexu_assert(false); }, "vexu_assert failed"},
      {[] { vexu_check(false); }, "vexu_check failed"},
      {[] { vexu_crash("Kernel is Dead"); }, "Kernel is Dead"},
  };
  for (const Case& c : cases) {
    auto crash = c.crash;
    EXPECT_EXIT(runtime_test::run_here([crash] { crash(); }), ExitedWithCode(kHalt),
                report_regex("[Test] ", c.text, true))
        << c.text;
  }
}

TEST(Crash, InAnInterruptNamesTheExceptionAndHasNoWatermark) {
  EXPECT_EXIT(runtime_test::run_here([] { core_test::run_in_exception(CORE_EXC_SYSTICK, [] { vexu_crash("tick"); }); }),
              ExitedWithCode(kHalt), report_regex("[ISR SysTick] ", "tick", false));
  // Exception 16 (peripheral line 0) has no name: its number stands in.
  EXPECT_EXIT(runtime_test::run_here([] { core_test::run_in_exception(16, [] { vexu_check(false); }); }),
              ExitedWithCode(kHalt), report_regex("[ISR 16] ", "vexu_check failed", false));
}

TEST(Crash, BeforeAnyTaskExistsTheOriginIsMain) {
  runtime_test::Options options;
  options.before_start = [] { vexu_crash("early"); };
  EXPECT_EXIT(runtime_test::run_here([] {}, options), ExitedWithCode(kHalt), report_regex("[main] ", "early", false));
}

TEST(Crash, RegistersPrintAsLowercaseHexWithoutLeadingZeros) {
  static const uint32_t registers[13] = {4096, 0xABCD, 0, 1, 0xFFFFFFFF, 0x10, 6, 7, 8, 9, 10, 11, 0x08001234};
  EXPECT_EXIT(runtime_test::run_here([] {
                sim::set_register_file(registers);
                vexu_check(false);
              }),
              ExitedWithCode(kHalt), report_regex("[Test] ", "vexu_check failed", true, registers));
}

// A thread inside a log write when the crash comes never runs again: the
// report still comes out whole, after whatever that line had written.
TEST(Crash, ReportComesOutWhileAThreadHoldsTheLog) {
  struct Holder {
    static void handler(const uint8_t* data, size_t size, void*) {
      if (std::string(reinterpret_cast<const char*>(data), size) == "hold") {
        vTaskDelay(1000);  // inside the log write, lock held
      }
    }
  };
  EXPECT_EXIT(runtime_test::run_here([] {
                vexu_log_add_handler(VexuLogHandler{Holder::handler, nullptr});
                sim_test::create_task([] { vexu_log_puts("hold"); }, "Holder", 20);
                vexu_crash("seen");
              }),
              ExitedWithCode(kHalt), report_regex("[Test] ", "seen", true));
  // The crashing thread itself inside a log write (a handler that crashes).
  struct Crasher {
    static void handler(const uint8_t* data, size_t size, void*) {
      if (std::string(reinterpret_cast<const char*>(data), size) == "boom") {
        vexu_crash("seen");
      }
    }
  };
  EXPECT_EXIT(runtime_test::run_here([] {
                vexu_log_add_handler(VexuLogHandler{Crasher::handler, nullptr});
                vexu_log_puts("boom");
              }),
              ExitedWithCode(kHalt), report_regex("[Test] ", "seen", true));
  // Out of heap in the middle of formatting a line, the lock held.
  EXPECT_EXIT(runtime_test::run_here([] {
                static size_t big;
                big = xPortGetFreeHeapSize();
                VEXU_LOG_E("Tag", "%0*d", static_cast<int>(big), 0);
              }),
              ExitedWithCode(kHalt), testing::HasSubstr("[CRASH]"));
}

// A handler that fails during the report must not send the routine round in
// circles: the second entry goes straight to the halt.
TEST(Crash, ACrashDuringTheReportHalts) {
  struct Failing {
    static void handler(const uint8_t*, size_t, void*) {
      if (__get_PRIMASK() != 0) {
        vexu_crash("again");
      }
    }
  };
  runtime_test::Options options;
  options.log_to_stderr = false;
  EXPECT_EXIT(runtime_test::run_here(
                  [] {
                    // Called in this order: stderr first, then the failing one.
                    vexu_log_add_handler(VexuLogHandler{Failing::handler, nullptr});
                    vexu_log_add_handler(VexuLogHandler{runtime_test::stderr_log_handler, nullptr});
                    vexu_crash("first");
                  },
                  options),
              ExitedWithCode(kHalt), "^" + literal_regex("\r\n\x1b[0;31m[CRASH]") + "$");
}

// Before the log exists there is nowhere to write; the routine still halts.
TEST(Crash, BeforeTheRuntimeIsUpItStillHalts) {
  sim_test::Options options;
  options.before_start = [] { vexu_crash("too early"); };
  EXPECT_EXIT(sim_test::run_here([] {}, options), ExitedWithCode(kHalt), "");
}
