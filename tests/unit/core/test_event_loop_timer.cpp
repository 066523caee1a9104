/*
 * Runs real event loops inside test threads and compares the timer callbacks they make, each noted
 * with its tick, against an exact list. Most tests share a TimerBench: timers are added and
 * started, a stopping timer is queued last, and one run drives the loop, then frees the timers and
 * the loop and hands back the record. Start and stop only queue requests, so the loop does the
 * real work during its passes, and functions pended on the same loop are used to look at or
 * disturb a timer from inside a pass. The heap test and the misuse cases call the timer functions
 * directly, the misuse cases each expecting the process to halt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "event_loop_test_support.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

namespace {

using loop_test::call_fn;
using loop_test::Fn;
using loop_test::pend;
using testing::ElementsAre;
using testing::ExitedWithCode;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;

// Timers of one loop whose callbacks note "<name>@<ticks since start>".
struct TimerBench {
  // Belongs to the thread that builds the bench. Starting one of its timers from another thread
  // crashes, so build, fill and run the bench in a single thread.
  VexuEventLoop* loop = vexu_event_loop_alloc();
  // Members initialise in declaration order, so this tick is read after the loop exists. It is the
  // zero point of the recorded times.
  uint32_t start = vexu_get_tick();
  std::vector<std::string> fired;
  std::map<std::string, VexuEventLoopTimer*> timers;
  // Each timer is given the address of its entry here as context. Map entries do not move when
  // others are added, so the address stays valid until the bench goes. A name must be used once
  // per bench: a second add would overwrite the function and lose the first timer's pointer,
  // leaving it unfreed.
  std::map<std::string, Fn> callbacks;

  // The unsigned difference stays right even if the tick counter wraps after the start.
  uint32_t elapsed() const { return vexu_get_tick() - start; }

  // The timer reaches its function through the map entry at the moment it fires, so a test may
  // assign callbacks[name] after this call to replace what the timer does.
  VexuEventLoopTimer* add(const std::string& name, VexuEventLoopTimerType type, Fn also = nullptr) {
    // Captures this, so the bench must stay where it was built. The time is noted before `also`
    // runs, which keeps the record right when `also` stops the loop or restarts a timer.
    callbacks[name] = [this, name, also] {
      fired.push_back(name + "@" + std::to_string(elapsed()));
      if (also) also();
    };
    VexuEventLoopTimer* timer = vexu_event_loop_timer_alloc(loop, call_fn, type, &callbacks[name]);
    timers[name] = timer;
    return timer;
  }

  // Stops the loop once `ticks` have passed since the start.
  void stop_at(uint32_t ticks) {
    add("stop", VexuEventLoopTimerTypeOnce, [this] { vexu_event_loop_stop(loop); });
    // Turns a time since the start into an interval from now: stop_at(150) called at tick 0 waits
    // 150. `ticks` must not be below elapsed(), or the unsigned difference wraps to a huge wait
    // and the loop runs on.
    vexu_event_loop_timer_start(timers["stop"], ticks - elapsed());
  }

  // Ends the life of the bench: the loop and its timers are gone afterwards, so call it once and
  // last. A stop must be queued first, or the run does not return.
  std::vector<std::string> run() {
    vexu_event_loop_run(loop);
    // The stopping timer notes itself like the others, for example "stop@150". Its entry is
    // dropped so that tests list just their own timers.
    std::erase_if(fired, [](const std::string& entry) { return entry.rfind("stop@", 0) == 0; });
    // Timers go before the loop, because freeing a loop that still has one crashes. A periodic
    // timer may still be running here.
    for (auto& [name, timer] : timers) vexu_event_loop_timer_free(timer);
    vexu_event_loop_free(loop);
    return fired;
  }
};

TEST(EventLoopTimer, StartTakesEffectOnTheNextPass) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("t", VexuEventLoopTimerTypeOnce);
    vexu_event_loop_timer_start(timer, 100);
    // The start is merely queued. Until the loop makes a pass, the timer still reports that it is
    // idle.
    EXPECT_FALSE(vexu_event_loop_timer_is_running(timer));
    // Requests are applied before pending callbacks within one pass.
    pend(bench.loop, [timer] { EXPECT_TRUE(vexu_event_loop_timer_is_running(timer)); });
    // The 50 ticks after the expected expiry leave room for a wrong second call to show up.
    bench.stop_at(150);
    EXPECT_THAT(bench.run(), ElementsAre("t@100"));
  });
}

TEST(EventLoopTimer, StopQueuedBeforeTheLoopRunsReplacesTheStart) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("t", VexuEventLoopTimerTypeOnce);
    vexu_event_loop_timer_start(timer, 10);
    vexu_event_loop_timer_stop(timer);
    // By the time this runs the pass has applied the requests, and the later stop has won. A start
    // that survived would also leave "t@10" in the record, well before the stop at 100.
    pend(bench.loop, [timer] { EXPECT_FALSE(vexu_event_loop_timer_is_running(timer)); });
    bench.stop_at(100);
    EXPECT_TRUE(bench.run().empty());
  });
}

TEST(EventLoopTimer, OneShotStartedWithZeroFiresOnTheNextPass) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("t", VexuEventLoopTimerTypeOnce);
    // Zero is a valid interval for a one-shot timer and means due at once. A periodic timer
    // crashes on it, as the misuse cases show.
    vexu_event_loop_timer_start(timer, 0);
    bench.stop_at(1);
    EXPECT_THAT(bench.run(), ElementsAre("t@0"));
  });
}

TEST(EventLoopTimer, RestartCountsTheNewIntervalFromThePassThatAppliesIt) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("t", VexuEventLoopTimerTypeOnce);
    vexu_event_loop_timer_start(timer, 100);
    VexuEventLoopTimer* restart =
        bench.add("restart", VexuEventLoopTimerTypeOnce, [timer] { vexu_event_loop_timer_start(timer, 30); });
    // At tick 50 the callback queues a start of 30, and the pass that applies it still sees tick
    // 50, so t fires at 50 + 30 = 80. The old expiry must be forgotten: otherwise "t@100" would
    // follow before the stop at 200.
    vexu_event_loop_timer_start(restart, 50);
    bench.stop_at(200);
    EXPECT_THAT(bench.run(), ElementsAre("restart@50", "t@80"));
  });
}

// A periodic timer stays on the grid of its start: periods missed while the
// loop was busy are skipped, not repeated.
TEST(EventLoopTimer, PeriodicTimerSkipsPeriodsMissedWhileTheLoopWasBlocked) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("p", VexuEventLoopTimerTypePeriodic);
    vexu_event_loop_timer_start(timer, 100);
    // Blocks the first pass until tick 350, past the expiries at 100, 200 and 300. They collapse
    // into one late call at 350, and the next comes at 400, not at 450, because the grid still
    // counts from the start. Stopping at 650 falls between two grid points, so the end of the list
    // does not depend on a tie.
    pend(bench.loop, [] { vexu_delay_tick(350); });
    bench.stop_at(650);
    EXPECT_THAT(bench.run(), ElementsAre("p@350", "p@400", "p@500", "p@600"));
  });
}

TEST(EventLoopTimer, TimersDueTogetherFireInRequestOrderOnSuccessivePasses) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* a = bench.add("a", VexuEventLoopTimerTypeOnce);
    VexuEventLoopTimer* b = bench.add("b", VexuEventLoopTimerTypeOnce);
    VexuEventLoopTimer* c = bench.add("c", VexuEventLoopTimerTypeOnce);
    int pass_marks = 0;
    // Each timer callback pends a mark: a mark between two timers shows that
    // they fired on different passes.
    bench.callbacks["a"] = [&] {
      bench.fired.push_back("a@" + std::to_string(bench.elapsed()));
      pend(bench.loop, [&] { bench.fired.push_back("mark" + std::to_string(++pass_marks)); });
    };
    bench.callbacks["c"] = [&] {
      bench.fired.push_back("c@" + std::to_string(bench.elapsed()));
      pend(bench.loop, [&] { bench.fired.push_back("mark" + std::to_string(++pass_marks)); });
    };
    // The order c, a, b differs from both the names and the allocation order, so the expected list
    // can come from neither. Had the three fired in one pass, both marks would follow b. Instead
    // each pass runs the pended mark first and then a single expired timer.
    vexu_event_loop_timer_start(c, 40);
    vexu_event_loop_timer_start(a, 40);
    vexu_event_loop_timer_start(b, 40);
    bench.stop_at(100);
    EXPECT_THAT(bench.run(), ElementsAre("c@40", "mark1", "a@40", "mark2", "b@40"));
  });
}

TEST(EventLoopTimer, ExpiredTimerWithAQueuedStopDoesNotFire) {
  run_in_thread([] {
    TimerBench bench;
    VexuEventLoopTimer* timer = bench.add("t", VexuEventLoopTimerTypeOnce);
    vexu_event_loop_timer_start(timer, 100);
    pend(bench.loop, [&bench, timer] {
      // The loop is held past the expiry, then the stop is queued in the
      // same pass, before that pass looks for an expired timer.
      vexu_delay_tick(150);
      // The timer is now 50 ticks overdue but has not been called. A queued request takes effect
      // before an expiry is acted on, so the stop still prevents the call.
      vexu_event_loop_timer_stop(timer);
    });
    bench.stop_at(300);
    EXPECT_TRUE(bench.run().empty());
  });
}

TEST(EventLoopTimer, IsRunningInsideTheCallback) {
  run_in_thread([] {
    TimerBench bench;
    std::vector<bool> seen;
    // A one-shot timer already counts as stopped when its callback runs, while a periodic one
    // still counts as running. The pointer is looked up at call time because add() has not
    // returned it when the lambda is built.
    bench.add("once", VexuEventLoopTimerTypeOnce,
              [&] { seen.push_back(vexu_event_loop_timer_is_running(bench.timers["once"])); });
    bench.add("periodic", VexuEventLoopTimerTypePeriodic, [&] {
      seen.push_back(vexu_event_loop_timer_is_running(bench.timers["periodic"]));
      // Without this stop the timer would fire again at 40, 60 and so on, adding entries to both
      // lists.
      vexu_event_loop_timer_stop(bench.timers["periodic"]);
    });
    vexu_event_loop_timer_start(bench.timers["once"], 10);
    vexu_event_loop_timer_start(bench.timers["periodic"], 20);
    bench.stop_at(100);
    EXPECT_THAT(bench.run(), ElementsAre("once@10", "periodic@20"));
    EXPECT_THAT(seen, ElementsAre(false, true));
  });
}

// Timer callbacks may free their own timer; a timer freed before the loop is
// freed is released by it, and everything returns to the heap.
TEST(EventLoopTimer, FreedTimersReturnToTheHeap) {
  run_in_thread([] {
    // Read before the loop is allocated, so the final comparison covers the loop as well as both
    // timers. One block left behind makes it fail.
    const size_t before = xPortGetFreeHeapSize();
    VexuEventLoop* loop = vexu_event_loop_alloc();
    // The callback is a plain function pointer and can capture nothing, so both handles travel
    // through the context. `timer` is filled in after the allocation, which is early enough
    // because no callback runs before the loop does.
    struct Self {
      VexuEventLoopTimer* timer;
      VexuEventLoop* loop;
    } self{nullptr, loop};
    self.timer = vexu_event_loop_timer_alloc(
        loop,
        [](void* context) {
          auto* s = static_cast<Self*>(context);
          // The timer is freed while its own callback is still executing, so its memory must
          // outlast the call.
          vexu_event_loop_timer_free(s->timer);
          vexu_event_loop_stop(s->loop);
        },
        VexuEventLoopTimerTypePeriodic, &self);
    vexu_event_loop_timer_start(self.timer, 5);
    // Never started, and freed after the run has ended, so the heap check also covers a timer that
    // was idle throughout.
    VexuEventLoopTimer* idle = vexu_event_loop_timer_alloc(
        loop, [](void*) {}, VexuEventLoopTimerTypeOnce, nullptr);
    vexu_event_loop_run(loop);
    vexu_event_loop_timer_free(idle);
    vexu_event_loop_free(loop);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

// Each case breaks one rule of the timer functions and must end in a failed check, not in an error
// result.
TEST(EventLoopTimerDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  auto nothing = [](void*) {};
  const std::vector<Case> cases = {
      {"start after free",
       [nothing] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuEventLoopTimer* timer = vexu_event_loop_timer_alloc(loop, nothing, VexuEventLoopTimerTypeOnce, nullptr);
         vexu_event_loop_timer_free(timer);
         vexu_event_loop_timer_start(timer, 10);
       }},
      {"periodic start with 0",
       [nothing] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         vexu_event_loop_timer_start(
             vexu_event_loop_timer_alloc(loop, nothing, VexuEventLoopTimerTypePeriodic, nullptr), 0);
       }},
      {"unknown type",
       [nothing] {
         vexu_event_loop_timer_alloc(vexu_event_loop_alloc(), nothing, static_cast<VexuEventLoopTimerType>(2), nullptr);
       }},
      {"NULL callback",
       [] { vexu_event_loop_timer_alloc(vexu_event_loop_alloc(), nullptr, VexuEventLoopTimerTypeOnce, nullptr); }},
      {"NULL timer", [] { vexu_event_loop_timer_is_running(nullptr); }},
      {"start from another thread",
       [nothing] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuEventLoopTimer* timer = vexu_event_loop_timer_alloc(loop, nothing, VexuEventLoopTimerTypeOnce, nullptr);
         // Timer requests are accepted from the loop's own thread alone, even while the loop is
         // not running.
         thread_test::join_and_free(
             thread_test::start_thread("Other", [timer] { vexu_event_loop_timer_start(timer, 1); }));
       }},
      {"loop freed with an active timer",
       [nothing] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // The loop never runs here, so the start is still a queued request when the loop is
         // freed. That is enough to crash.
         vexu_event_loop_timer_start(vexu_event_loop_timer_alloc(loop, nothing, VexuEventLoopTimerTypeOnce, nullptr),
                                     10);
         vexu_event_loop_free(loop);
       }},
      {"loop freed with a timer that never ran",
       [nothing] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // Even a timer without any request must be freed before its loop.
         vexu_event_loop_timer_alloc(loop, nothing, VexuEventLoopTimerTypeOnce, nullptr);
         vexu_event_loop_free(loop);
       }},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so a halt ends that child and the next case starts
    // afresh. Exit code and message must both match, which keeps an unrelated crash from passing.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), "vexu_check failed") << c.name;
  }
}

}  // namespace
