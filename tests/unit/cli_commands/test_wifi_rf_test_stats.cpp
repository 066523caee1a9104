// wifi_rf_test's receive test as the processor's statistics reports reach
// its callback, and what its status thread prints of them on the shell: the
// end of the longest test, and a status thread that falls behind.
#include <gtest/gtest.h>

#include <string>

#include "commands_test_support.h"
#include "runtime_test.h"
#include "vexu/core/thread.h"
#include "wifi_rf_test/wifi_rf_test.h"

namespace {

using commands_test::count;
using commands_test::Session;

void report(WifiRfTestApp* app) {
  sl_wifi_async_stats_response_t r{};
  r.crc_pass = 90;
  r.crc_fail = 10;
  r.cal_rssi = 40;
  EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_ASYNC_EVENT, &r, sizeof r, app), SL_STATUS_OK);
}

// Runs the status thread until it printed the end of the test (or for a
// bounded while in simulated time) and returns what the shell showed.
std::string status_thread_output(Session& session, WifiRfTestApp* app) {
  VexuThread* thread = vexu_thread_alloc_ex("WifiRfTestShowStatus", 2048, wifi_rf_test_app_thread_callback, app);
  vexu_thread_start(thread);
  std::string out;
  for (int i = 0; i < 50 && out.find("Stop Statistics Report") == std::string::npos; ++i) out += session.settle();
  app->exit = true;
  vexu_thread_join(thread);
  vexu_thread_free(thread);
  return out + session.settle();
}

}  // namespace

// A test of `reports` reports, `counted` of them in when the callback is fed
// `fed` more without the status thread running: the last report's averages
// are shown, reports after it are not counted, and texts the queue could not
// hold are told.
TEST(WifiRfTestStats, EveryTestEndsWithItsAveragesShown) {
  struct Case {
    const char* name;
    uint16_t reports;
    uint32_t counted;
    int fed;
    const char* last;
  } cases[] = {
      {"the longest test", 65535, 65533, 5, "WIFI STATS Recieved packet# 65535"},
      {"more reports than the queue holds", 12, 0, 15, "WIFI STATS Recieved packet# 12"},
  };
  runtime_test::run([&] {
    CliRegistry* registry = cli_registry_alloc();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Session session(registry);
      WifiRfTestApp* app = wifi_rf_test_app_alloc(session.shell());
      app->state = WifiTestStateReceive;
      app->max_receive_stats_count = c.reports;
      app->stats_count = c.counted;
      for (int i = 0; i < c.fed; ++i) report(app);
      const std::string out = status_thread_output(session, app);
      EXPECT_EQ(count(out, "CRC Average pass% = "), 1u) << out;
      EXPECT_NE(out.find(c.last), std::string::npos) << out;
      EXPECT_EQ(count(out, "Stop Statistics Report"), 1u) << out;
      // Shown or told: every report after the first of the test.
      const size_t shown = count(out, "WIFI STATS Recieved packet# ");
      size_t told = 0;
      const size_t at = out.find("Statistics of ");
      if (at != std::string::npos) told = std::stoul(out.substr(at + 14));
      EXPECT_EQ(shown + told, c.reports - (c.counted == 0 ? 0 : c.counted - 1)) << out;
      wifi_rf_test_app_free(app);
    }
    cli_registry_free(registry);
  });
}
