// The launcher's generated tables and the threads it starts from them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "firmware_applications_si917/applications.h"
#include "firmware_applications_si917/svc_startup.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "vexu/core/memmgr.h"

namespace {

using runtime_test::wait_until;

// Pins the tables the launcher starts the system from, so that a changed, moved or missing row
// shows up as a failure naming its index. Each table test holds its own expected list, compares
// the lengths first and then walks both lists in step. The last test goes further and starts
// threads from a hook row of its own, then waits for the heap to return to its earlier level. It
// needs the running kernel, which is why only that body goes through runtime_test::run.
TEST(LauncherTables, ServicesInTheirOrderWithNamesAppIdsStacksAndPriorities) {
  struct Row {
    const char* name;
    const char* appid;
    size_t stack;
    // A row that lists three values expects Normal; only the watchdog row states a priority of its
    // own.
    VexuThreadPriority priority = VexuThreadPriorityNormal;
  };
  const Row expected[] = {
      {"CliIntercomSrv", "cli_intercom", 2048},
      // Above the link's receive thread (High), which it guards.
      {"IntercomWatchdogSrv", "intercom_watchdog", 1024, VexuThreadPriorityHighest},
      {"IntercomSrv", "intercom", 2048},
      {"InputSrv", "input", 1280},
      {"TlsCryptoSrv", "tls_crypto", 1280},
      {"WifiSrv", "wifi", 4096},
      {"StatusLightsSrv", "status_lights", 1024},
      {"BleSrv", "ble", 4096},
      {"MatterSrv", "matter", 8192},
  };
  // This has to be an ASSERT: with a longer table, the loop below would read past the end of
  // expected.
  ASSERT_EQ(DRAVIK_SERVICES_COUNT, std::size(expected));
  for (size_t i = 0; i < DRAVIK_SERVICES_COUNT; ++i) {
    const DravikInternalApplication& row = DRAVIK_SERVICES[i];
    EXPECT_STREQ(row.name, expected[i].name) << "row " << i;
    EXPECT_STREQ(row.appid, expected[i].appid) << "row " << i;
    EXPECT_EQ(row.stack_size, expected[i].stack) << "row " << i;
    EXPECT_EQ(row.priority, expected[i].priority) << "row " << i;
    EXPECT_NE(row.app, nullptr) << "row " << i;
  }
}

TEST(LauncherTables, StartupHooksInTheirOrderWithTheirStacks) {
  // A hook row has no name to compare, so its position and stack size stand for it here.
  const size_t expected[] = {1024, 1024, 1024, 1024, 2048, 1536};
  ASSERT_EQ(DRAVIK_ON_SYSTEM_START_COUNT, std::size(expected));
  for (size_t i = 0; i < DRAVIK_ON_SYSTEM_START_COUNT; ++i) {
    EXPECT_EQ(DRAVIK_ON_SYSTEM_START[i].stack_size, expected[i]) << "row " << i;
    EXPECT_NE(DRAVIK_ON_SYSTEM_START[i].callback, nullptr) << "row " << i;
  }
}

TEST(LauncherTables, CommandsInTheirOrderWithNamesStacksAndFlags) {
  struct Row {
    const char* name;
    size_t stack;
  };
  const Row expected[] = {
      {"crash", 2048},        {"ble_test", 2048},         {"ble_usart_echo", 2048},
      {"echo", 2048},         {"free_blocks", 2048},      {"ble_ibeacon", 2048},
      {"ble_per_test", 2048}, {"nvm_test", 2048},         {"top", 2048},
      {"crypto_test", 4096},  {"wifi_calibration", 2048}, {"wifi_cli_test", 2048},
      {"wifi_rf_test", 2048}, {"uptime", 2048},           {"free", 2048},
      {"log", 2048},          {"crypto", 5120},
  };
  ASSERT_EQ(DRAVIK_CLI_COMMANDS_COUNT, std::size(expected));
  for (size_t i = 0; i < DRAVIK_CLI_COMMANDS_COUNT; ++i) {
    const DravikInternalCommandApplication& row = DRAVIK_CLI_COMMANDS[i];
    EXPECT_STREQ(row.name, expected[i].name) << "row " << i;
    EXPECT_EQ(row.stack_size, expected[i].stack) << "row " << i;
    EXPECT_EQ(row.flags, CliCommandFlagDefault) << "row " << i;
    EXPECT_NE(row.callback, nullptr) << "row " << i;
    // No two rows run the same command.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(row.callback, DRAVIK_CLI_COMMANDS[j].callback) << i << " " << j;
  }
}

// Atomic because the hook threads increment it while the test thread polls it.
std::atomic<int> g_hook_runs{0};
void counting_hook() { g_hook_runs++; }
// Has static storage, so the row stays valid for as long as a started thread may read it.
const DravikInternalOnStartHook kCountingHook = {counting_hook, 1024};

TEST(Launcher, AHookThreadFreesItselfOnceItHasEnded) {
  runtime_test::run([] {
    g_hook_runs = 0;
    // Taken before the first hook thread exists, so it is the level the heap must come back to.
    const size_t before = memmgr_get_free_heap();
    for (int i = 0; i < 3; ++i) run_startup_hook(&kCountingHook);
    // Proves that all three hooks ran, so the heap check below cannot pass merely because no
    // thread has started yet.
    ASSERT_TRUE(wait_until([] { return g_hook_runs == 3; }));
    // The scrubber on "Init" stops each ended thread; the thread record, its
    // name and its stack go back to the heap then, with nobody to free them
    // but the thread's own state callback.
    EXPECT_TRUE(wait_until([&] { return memmgr_get_free_heap() == before; }))
        << before - memmgr_get_free_heap() << " bytes still taken";
  });
}

}  // namespace
