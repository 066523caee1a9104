// The receive watchdog: arming, disarming and the stop of the system 900 ms
// after the last Arm, with the dump of the receive frame before the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom/intercom_watchdog.h"
#include "intercom_test_support.h"
#include "vexu/core/record.h"

namespace {

using intercom_test::bare_intercom;
using intercom_test::kHalt;
using testing::ExitedWithCode;

// The watchdog service as the launcher starts it, below the test thread's
// priority so that the test's messages queue up until the test blocks, and
// record "intercom" with a receive frame worth dumping.
IntercomWatchdog* start_watchdog() {
  Intercom* intercom = bare_intercom();
  const char payload[] = "last frame";
  intercom_build_frame(&intercom->rx_frame, IntercomChannelIdCli, payload, sizeof payload - 1);
  vexu_record_create("intercom", intercom);

  VexuThread* thread = vexu_thread_alloc_service("IntercomWatchdogSrv", 1024, intercom_watchdog_srv, nullptr);
  vexu_thread_set_appid(thread, "intercom_watchdog");
  vexu_thread_set_priority(thread, VexuThreadPriorityLow);
  vexu_thread_start(thread);
  return static_cast<IntercomWatchdog*>(vexu_record_open("intercom_watchdog"));
}

// Steps of a scenario: an event for the watchdog, a pause (ms), or a marker
// line in the log.
struct Step {
  enum Kind { Arm, Disarm, Wait, Mark } kind;
  uint32_t ms = 0;
  const char* text = nullptr;
};
Step arm() { return {Step::Arm}; }
Step disarm() { return {Step::Disarm}; }
Step wait(uint32_t ms) { return {Step::Wait, ms}; }
Step mark(const char* text) { return {Step::Mark, 0, text}; }

void play(const std::vector<Step>& steps) {
  IntercomWatchdog* watchdog = start_watchdog();
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Arm: intercom_watchdog_arm(watchdog); break;
      case Step::Disarm: intercom_watchdog_disarm(watchdog); break;
      case Step::Wait: vexu_delay_tick(step.ms); break;
      case Step::Mark: VEXU_LOG_I("Test", "%s", step.text); break;
    }
  }
}

struct Scenario {
  const char* what;
  std::vector<Step> steps;
  bool expires;
};

TEST(IntercomWatchdog, TheLastArmWithoutADisarmDecides) {
  const std::vector<Scenario> scenarios = {
      {"disarmed 500 ms after the arm", {arm(), wait(500), disarm(), wait(3000)}, false},
      {"never armed", {wait(3000)}, false},
      {"armed and left", {arm(), wait(3000)}, true},
      {"queued together: arm, disarm, arm", {arm(), disarm(), arm(), wait(3000)}, true},
      {"queued together: arm, arm, disarm", {arm(), arm(), disarm(), wait(3000)}, false},
      {"re-armed after the disarm", {arm(), wait(100), disarm(), wait(100), arm(), wait(3000)}, true},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    if (s.expires) {
      EXPECT_EXIT(runtime_test::run_here([&] { play(s.steps); }), ExitedWithCode(kHalt),
                  "\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached");
    } else {
      EXPECT_EXIT(runtime_test::run_here([&] { play(s.steps); }), ExitedWithCode(0), "");
    }
  }
}

TEST(IntercomWatchdog, ArmingAgainStartsTheFull900MsOver) {
  // Arm at 0 and at 800: the expiry comes 900 ms after the second arm, at
  // 1700, between the marks at 1650 and 1750 (the crash follows at 1800).
  EXPECT_EXIT(
      runtime_test::run_here([] {
        play({arm(), wait(800), arm(), wait(850), mark("alive at 1650"), wait(100), mark("at 1750"), wait(5000)});
      }),
      ExitedWithCode(kHalt),
      "alive at 1650.*\\[E\\]\\[IntercomWatchdog\\] .*Stop condition reached.*at 1750.*"
      "\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached");
}

TEST(IntercomWatchdog, ExpiryLogsDumpsTheReceiveFrameWaitsAndCrashes) {
  // Expiry at 900: the log line, the dump of record "intercom"'s receive
  // frame, then 100 ms later the crash report (the marker at 950 comes
  // between the dump and the report).
  const std::string expected =
      "\\[E\\]\\[IntercomWatchdog\\] .\\[0mStop condition reached\r\n"
      "chan : 4\r\nsize : 10\r\ndata : \r\n6C 61 73 74 20 66 72 61 6D 65 "
      ".*\r\ncheck: 0x[0-9A-F]{4}\r\n"
      ".*while the dump drains"
      ".*\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached";
  EXPECT_EXIT(runtime_test::run_here([] {
                play({arm(), wait(950), mark("while the dump drains"), wait(5000)});
              }),
              ExitedWithCode(kHalt), expected);
}

TEST(IntercomWatchdog, AnUnknownEventCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] {
                IntercomWatchdog* watchdog = start_watchdog();
                const uint8_t bogus = IntercomWatchdogEventMax;
                vexu_message_queue_put(watchdog->queue, &bogus, VexuWaitForever);
                vexu_delay_ms(10);
              }),
              ExitedWithCode(kHalt), "\\[CRASH\\]\\[IntercomWatchdogSrv\\] Invalid IntercomWatchdogEvent value");
}

}  // namespace
