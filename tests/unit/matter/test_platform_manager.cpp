// The platform manager (event queue, dispatch, stack lock, the one timer,
// log bridge, operational hours), the system layer's timers and the clock.
#include <string>
#include <vector>

#include "SystemLayerImplVexu.h"
#include "matter_test_support.h"
#include "system/SystemClock.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using matter_test::MatterThread;
using matter_test::on_matter_thread;
using runtime_test::log_line;
using runtime_test::LogCapture;

std::vector<std::string>* g_trace = nullptr;

void trace_handler(const ChipDeviceEvent* event, intptr_t arg) {
  if (DeviceEventType::IsPublic(event->Type)) {
    g_trace->push_back(std::string(reinterpret_cast<const char*>(arg)) + ":" + std::to_string(event->Type));
  }
}

ChipDeviceEvent public_event(uint16_t type) {
  ChipDeviceEvent e{};
  e.Type = type;
  return e;
}

// Events reach the handlers in registration order, in the order they were
// posted; work scheduled behind events runs after them, once.
TEST(MatterPlatformManager, EventsAndWorkRunInPostingOrderOnTheMatterThread) {
  matter_test::run([] {
    std::vector<std::string> trace;
    g_trace = &trace;
    MatterThread matter;
    ASSERT_EQ(matter.init_result, CHIP_NO_ERROR);
    static const char kFirst[] = "first", kSecond[] = "second";
    on_matter_thread([] {
      PlatformMgr().AddEventHandler(trace_handler, reinterpret_cast<intptr_t>(kFirst));
      PlatformMgr().AddEventHandler(trace_handler, reinterpret_cast<intptr_t>(kSecond));
    });
    // Posted while the loop waits: it takes them all in order.
    PlatformMgr().LockChipStack();
    const ChipDeviceEvent a = public_event(0x8100), b = public_event(0x8101);
    EXPECT_EQ(PlatformMgr().PostEvent(&a), CHIP_NO_ERROR);
    EXPECT_EQ(PlatformMgr().PostEvent(&b), CHIP_NO_ERROR);
    static VexuThread* worker = nullptr;
    EXPECT_EQ(PlatformMgr().ScheduleWork(
                  [](intptr_t arg) {
                    reinterpret_cast<std::vector<std::string>*>(arg)->push_back("work");
                    worker = vexu_thread_get_current();
                  },
                  reinterpret_cast<intptr_t>(&trace)),
              CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();
    on_matter_thread([] {});
    EXPECT_EQ(trace, (std::vector<std::string>{"first:33024", "second:33024", "first:33025", "second:33025", "work"}));
    EXPECT_EQ(worker, matter.thread);
  });
}

// A queue of 64 events: the 65th post waits one tick and fails with the
// kernel's time-out in the operating-system range, logged; work that cannot
// be scheduled says so.
TEST(MatterPlatformManager, AFullQueueRefusesThe65thEventAfterOneTick) {
  matter_test::run([] {
    LogCapture log;
    // Initialised on this thread, no loop running: nothing drains the queue.
    ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
    VexuMessageQueue* queue = PlatformMgrImpl().EventQueue();
    vexu_message_queue_reset(queue);
    const ChipDeviceEvent e = public_event(0x8100);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(PlatformMgr().PostEvent(&e), CHIP_NO_ERROR) << i;
    const uint32_t before = vexu_get_tick();
    EXPECT_EQ(PlatformMgr().PostEvent(&e).AsInteger(), 0x01FFFFFEu);
    EXPECT_EQ(vexu_get_tick() - before, 1u);
    EXPECT_TRUE(log.has(log_line('E', "Matter", "\b[DL] Failed to post event to CHIP Platform event queue")));
    EXPECT_EQ(PlatformMgr().ScheduleWork([](intptr_t) {}).AsInteger(), 0x01FFFFFEu);
    EXPECT_TRUE(log.has(log_line('E', "Matter", "\b[DL] Failed to schedule work: 1fffffe")));
  });
}

struct Fired {
  std::vector<std::pair<int, uint32_t>> at;  // (timer, tick)
};
Fired* g_fired = nullptr;
void fire(System::Layer*, void* context) {
  g_fired->at.push_back({static_cast<int>(reinterpret_cast<intptr_t>(context)), vexu_get_tick()});
}
void* ctx(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

// Timers fire in awaken-time order at their time (virtual time); starting
// the same pair again replaces it, a cancelled one never fires, extending
// only lengthens. A timer started from another thread while the loop waits
// forever is honoured on time.
TEST(MatterSystemLayer, TimersFireInOrderAndReplaceCancelAndExtendByPair) {
  matter_test::run([] {
    Fired fired;
    g_fired = &fired;
    MatterThread matter;
    System::Layer& layer = SystemLayer();
    PlatformMgr().LockChipStack();
    const uint32_t t0 = vexu_get_tick();
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(300), fire, ctx(1)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(100), fire, ctx(2)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(200), fire, ctx(3)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(400), fire, ctx(2)), CHIP_NO_ERROR);  // replaces 100
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(250), fire, ctx(4)), CHIP_NO_ERROR);
    layer.CancelTimer(fire, ctx(4));
    EXPECT_EQ(layer.ExtendTimerTo(System::Clock::Timeout(50), fire, ctx(3)), CHIP_NO_ERROR);  // shorter: no change
    EXPECT_EQ(layer.ExtendTimerTo(System::Clock::Timeout(500), fire, ctx(1)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.ExtendTimerTo(System::Clock::Timeout(0), fire, ctx(1)), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(layer.IsTimerActive(fire, ctx(3)));
    EXPECT_FALSE(layer.IsTimerActive(fire, ctx(4)));
    PlatformMgr().UnlockChipStack();
    vexu_delay_ms(1000);
    ASSERT_EQ(fired.at.size(), 3u);
    EXPECT_EQ(fired.at[0], std::make_pair(3, t0 + 200));
    EXPECT_EQ(fired.at[1], std::make_pair(2, t0 + 400));
    EXPECT_EQ(fired.at[2], std::make_pair(1, t0 + 500));
  });
}

// The pool holds 32 nodes for timers and work together: the 33rd fails with
// no memory and nothing pending is lost; a callback's new timer is armed by
// the handling that runs it.
TEST(MatterSystemLayer, The33rdNodeFailsAndCallbacksCanStartTimers) {
  matter_test::run([] {
    Fired fired;
    g_fired = &fired;
    MatterThread matter;
    auto& layer = System::LayerImplVexu::Instance();
    // The operational-hours timer holds one node already.
    PlatformMgr().LockChipStack();
    const size_t live = layer.LiveNodes();
    EXPECT_EQ(live, 1u);
    for (int i = 0; i < 31; ++i)
      ASSERT_EQ(layer.StartTimer(System::Clock::Timeout(100 + i), fire, ctx(i)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(System::Clock::Timeout(10), fire, ctx(99)), CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(layer.ScheduleWork(fire, ctx(98)), CHIP_ERROR_NO_MEMORY);
    PlatformMgr().UnlockChipStack();
    vexu_delay_ms(200);
    ASSERT_EQ(fired.at.size(), 31u);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(fired.at[i].first, i);
    EXPECT_EQ(layer.LiveNodes(), 1u);

    // A callback that starts a timer: fires later without help.
    fired.at.clear();
    static auto chain = [](System::Layer* l, void*) {
      g_fired->at.push_back({7, vexu_get_tick()});
      if (g_fired->at.size() < 3)
        l->StartTimer(
            System::Clock::Timeout(50),
            +[](System::Layer* l2, void* c) {
              g_fired->at.push_back({8, vexu_get_tick()});
              (void)l2;
              (void)c;
            },
            nullptr);
    };
    PlatformMgr().LockChipStack();
    const uint32_t t0 = vexu_get_tick();
    layer.StartTimer(System::Clock::Timeout(10), chain, nullptr);
    PlatformMgr().UnlockChipStack();
    vexu_delay_ms(200);
    ASSERT_EQ(fired.at.size(), 2u);
    EXPECT_EQ(fired.at[1], std::make_pair(8, t0 + 60));

    // Scheduled work runs once on the Matter thread.
    fired.at.clear();
    PlatformMgr().LockChipStack();
    EXPECT_EQ(layer.ScheduleWork(fire, ctx(5)), CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();
    vexu_delay_ms(10);
    ASSERT_EQ(fired.at.size(), 1u);
    EXPECT_EQ(layer.LiveNodes(), 1u);
  });
}

// Delays past 32 bits of milliseconds-times-1000 keep their length: the
// platform timer waits the whole delay instead of a wrapped remainder.
TEST(MatterSystemLayer, LongDelaysAreNotShortenedByTheTickConversion) {
  matter_test::run([] {
    ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
    PlatformMgr().LockChipStack();
    EXPECT_EQ(PlatformMgr().StartChipTimer(System::Clock::Timeout(4294968)), CHIP_NO_ERROR);
    EXPECT_EQ(PlatformMgrImpl().NextTimerDurationTicks(), 4294968u);
    EXPECT_EQ(PlatformMgr().StartChipTimer(System::Clock::Timeout(0xFFFFFFFFu)), CHIP_NO_ERROR);
    EXPECT_EQ(PlatformMgrImpl().NextTimerDurationTicks(), 0xFFFFFFFEu) << "never the kernel's wait-forever";
    PlatformMgr().UnlockChipStack();
  });
}

// A second loop refuses to run; a stack log line is the core prefix with tag
// "Matter", a backspace, the module and the text, '%' printed as it is.
TEST(MatterPlatformManager, SecondLoopRefusesAndLogLinesCarryTheModule) {
  matter_test::run([] {
    LogCapture log;
    MatterThread matter;
    PlatformMgr().RunEventLoop();  // returns at once
    vexu_log_set_level(VexuLogLevelDebug);
    EXPECT_TRUE(
        log.has(log_line('E', "Matter", "\b[DL] Error trying to run the event loop while it is already running")));
    ChipLogProgress(DeviceLayer, "value %s", "100%d");
    ChipLogDetail(Crypto, "detail");
    EXPECT_TRUE(log.has(log_line('I', "Matter", "\b[DL] value 100%d")));
    EXPECT_TRUE(log.has(log_line('D', "Matter", "\b[CR] detail")));
  });
}

// Every full hour of stack run time adds one to the stored hours; the
// partial hour is not counted.
TEST(MatterPlatformManager, OperationalHoursGrowByOnePerHour) {
  matter_test::run([] {
    MatterThread matter;
    vexu_delay_ms(3600 * 1000 - 10);
    EXPECT_FALSE(matter_test::stored(0x87322));
    vexu_delay_ms(20);
    EXPECT_EQ(matter_test::stored(0x87322), matter_test::le32(1));
    vexu_delay_ms(3600 * 1000);
    EXPECT_EQ(matter_test::stored(0x87322), matter_test::le32(2));
  });
}

// A thread without the stack lock that touches the timers stops the system.
TEST(MatterSystemLayer, TimersWithoutTheStackLockStopTheSystem) {
  EXPECT_DEATH(runtime_test::run_here(
                   [] {
                     matter_test::start_services();
                     MatterThread matter;
                     SystemLayer().StartTimer(System::Clock::Timeout(10), fire, nullptr);
                   },
                   matter_test::options()),
               "Chip stack locking error at '.*'. Code is unsafe/racy");
}

// Real time: 2000-01-01 at start-up plus the time since; a time earlier than
// the uptime clears it; microseconds are not offered.
TEST(MatterClock, RealTimeStartsAt2000AndIsClearedByAnEarlierTime) {
  matter_test::run([] {
    using namespace chip::System::Clock;
    using chip::System::SystemClock;
    vexu_delay_ms(1500);
    ASSERT_EQ(InitClock_RealTime(), CHIP_NO_ERROR);
    const uint32_t set_at = vexu_get_tick();
    vexu_delay_ms(250);
    Milliseconds64 now{0};
    ASSERT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
    EXPECT_EQ(now.count(), 946684800000ull + (vexu_get_tick() - set_at));
    Microseconds64 us{7};
    EXPECT_EQ(SystemClock().GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    EXPECT_EQ(us.count(), 7u);
    EXPECT_EQ(SystemClock().SetClock_RealTime(Microseconds64(1000)), CHIP_NO_ERROR);
    now = Milliseconds64(5);
    EXPECT_EQ(SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
    EXPECT_EQ(now.count(), 5u);
    const uint64_t ms = SystemClock().GetMonotonicMilliseconds64().count();
    EXPECT_EQ(SystemClock().GetMonotonicMicroseconds64().count() / 1000, ms);
    EXPECT_EQ(ms, vexu_get_tick());
  });
}

}  // namespace

namespace {

// The monotonic clock goes on past the kernel's 32-bit tick count.
TEST(MatterClock, MonotonicTimeContinuesPastTheTickOverflow) {
  runtime_test::run([] {
    using chip::System::SystemClock;
    uint64_t last = SystemClock().GetMonotonicMilliseconds64().count();
    for (int step = 0; step < 5; ++step) {
      vexu_delay_ms(0x40000000u);
      const uint64_t now = SystemClock().GetMonotonicMilliseconds64().count();
      EXPECT_GE(now, last + 0x40000000u);
      EXPECT_LE(now, last + 0x40000000u + 10);
      last = now;
    }
    EXPECT_GT(last, 0x100000000ull);
  });
}

}  // namespace
