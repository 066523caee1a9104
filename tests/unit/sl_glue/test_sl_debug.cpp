// The SDK and standard-library hooks end in the crash routine with their own
// messages.
#include "sl_debug.h"

#include <gtest/gtest.h>

#include "runtime_test.h"
#include "sim_test.h"

namespace {

using testing::ExitedWithCode;

TEST(SlDebug, HooksCrashWithTheirOwnMessages) {
  EXPECT_EXIT(runtime_test::run_here([] { assertEFM("nvm3.c", 42); }), ExitedWithCode(sim_test::kHaltExitCode),
              "\\[Test\\] AssertEFM");
  EXPECT_EXIT(runtime_test::run_here([] { __wrap__write_r(); }), ExitedWithCode(sim_test::kHaltExitCode),
              "\\[Test\\] write_r\\(\\)");
}

}  // namespace
