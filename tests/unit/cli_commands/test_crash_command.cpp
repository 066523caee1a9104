// "crash": the last words and the crash report.
#include <gtest/gtest.h>

#include "commands_test_support.h"
#include "crash/crash.h"
#include "runtime_test.h"
#include "sim_test.h"
#include "vexu/core/vexu_string.h"

namespace {

using commands_test::kEnter;
using commands_test::Session;
using commands_test::system_registry;
using testing::ExitedWithCode;

// Run from the shell, the command's own thread crashes.
TEST(CrashCommand, FromTheShellCrashesOnTheCommandThread) {
  EXPECT_EXIT(runtime_test::run_here([] {
                auto* session = new Session(system_registry());
                session->type("crash" + kEnter);
                session->settle();
              }),
              ExitedWithCode(sim_test::kHaltExitCode),
              "\r\n\x1b\\[0;31m\\[CRASH\\]\\[crash\\] Crash CLI command invoked\r\n");
}

// A thread without its own stdout writes into the log, so the words come out
// just before the report.
TEST(CrashCommand, SaysNoRegretsBeforeTheReport) {
  EXPECT_EXIT(runtime_test::run_here([] { crash_cli_command(nullptr, vexu_string_alloc(), nullptr); }),
              ExitedWithCode(sim_test::kHaltExitCode),
              "^No regrets\\.\r\n\x1b\\[0;31m\\[CRASH\\]\\[Test\\] Crash CLI command invoked\r\n");
}

}  // namespace
