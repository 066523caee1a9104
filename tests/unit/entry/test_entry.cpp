// The program's entry: every abort of the standard library, wherever in
// firmware code it happens, ends in the crash routine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime_test.h"
#include "runtime_test_support.h"

namespace {

TEST(Entry, AbortEndsInTheCrashRoutine) {
  EXPECT_EXIT(runtime_test::run_here([] { abort(); }), testing::ExitedWithCode(sim_test::kHaltExitCode),
              "\\[CRASH\\]\\[Test\\] AbortHandler\r\n");
  // From any thread, not only the first one.
  EXPECT_EXIT(runtime_test::run_here([] {
                runtime_test::start_thread("Worker", [] { std::abort(); });
                vexu_delay_ms(1000);
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "\\[CRASH\\]\\[Worker\\] AbortHandler\r\n");
}

}  // namespace
