/*
 * Exercises an event loop: which callbacks it runs, in what order, how often and at which tick. A
 * test arms the loop with subscriptions, pended calls, custom events or a tick hook, then runs it
 * until a callback, a pass countdown, a signal or another thread asks for a stop. Callbacks record
 * into a trace or a counter that is compared after the run. They are registered by address and
 * live on the test's stack, so they must outlast the run. Teardown goes in a fixed order:
 * unsubscribe, free the loop, then free the queue, since freeing a subscribed object or a loop
 * with subscriptions halts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "event_loop_test_support.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"

namespace {

using loop_test::call_custom_fn;
using loop_test::call_fn;
using loop_test::call_object_fn;
using loop_test::CustomFn;
using loop_test::event;
using loop_test::Fn;
using loop_test::ObjectFn;
using loop_test::PassCountdown;
using loop_test::pend;
using loop_test::pend_stop;
using loop_test::stop_after_passes;
using loop_test::Trace;
using testing::ElementsAre;
using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

using Events = std::vector<std::string>;

// The timeout of 0 makes a full queue fail at once and not block the thread that also has to run
// the loop. ASSERT_EQ returns from this helper only; the calling test goes on.
void put(VexuMessageQueue* queue, uint32_t value) { ASSERT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk); }

// Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value. On an empty
// queue the failure is recorded and 0 is returned, so a callback made without a message shows up
// as a failed test and not as a hang.
uint32_t take(VexuMessageQueue* queue) {
  uint32_t value = 0;
  EXPECT_EQ(vexu_message_queue_get(queue, &value, 0), VexuStatusOk);
  return value;
}

TEST(EventLoop, ReadyLevelSubscriptionsAreServedInRotation) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* a = vexu_message_queue_alloc(4, sizeof(uint32_t));
    VexuMessageQueue* b = vexu_message_queue_alloc(4, sizeof(uint32_t));
    Trace trace;
    int calls = 0;
    // Each callback takes one of several messages: it is called again on a
    // later pass, after the other queue's turn.
    ObjectFn on_a = [&](VexuEventLoopObject*) {
      // The counter is shared by both callbacks. Two queues with three messages each make six
      // calls, so whichever callback comes sixth stops the loop when both queues are empty.
      trace.add("a" + std::to_string(take(a)));
      if (++calls == 6) vexu_event_loop_stop(loop);
    };
    ObjectFn on_b = [&](VexuEventLoopObject*) {
      trace.add("b" + std::to_string(take(b)));
      if (++calls == 6) vexu_event_loop_stop(loop);
    };
    vexu_event_loop_subscribe_message_queue(loop, a, VexuEventLoopEventIn, call_object_fn, &on_a);
    vexu_event_loop_subscribe_message_queue(loop, b, VexuEventLoopEventIn, call_object_fn, &on_b);
    // Both queues are filled before the run, so both subscriptions are ready from the start. A
    // loop that drained one object first would give a1, a2, a3, b1 and so on; the expected trace
    // alternates.
    for (uint32_t i = 1; i <= 3; ++i) {
      put(a, i);
      put(b, i);
    }
    vexu_event_loop_run(loop);
    EXPECT_THAT(trace.events, ElementsAre("a1", "b1", "a2", "b2", "a3", "b3"));
    vexu_event_loop_unsubscribe(loop, a);
    vexu_event_loop_unsubscribe(loop, b);
    vexu_event_loop_free(loop);
    vexu_message_queue_free(a);
    vexu_message_queue_free(b);
  });
}

// A queue that already holds messages: a level subscription is served on the
// first pass and on every pass while messages remain; an edge one waits for
// the next put and, taking one message of several, is not called again until
// another signal.
TEST(EventLoop, LevelAndEdgeSubscriptionsToAQueueThatHoldsMessages) {
  struct Case {
    const char* name;
    uint32_t flags;
    Events expected;
  };
  // Messages 1 and 2 are queued before the subscription and 3 is put by the pended call. Level: 1
  // is taken ahead of the pended call, then 2 and 3 on later passes. Edge: nothing happens until
  // the put of 3, and that one signal gives one callback, which takes the oldest message, 1.
  const std::vector<Case> cases = {
      {"level", 0, {"callback 1", "pending", "callback 2", "callback 3"}},
      {"edge", VexuEventLoopEventFlagEdge, {"pending", "callback 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_in_thread([&c] {
      VexuEventLoop* loop = vexu_event_loop_alloc();
      VexuMessageQueue* queue = vexu_message_queue_alloc(4, sizeof(uint32_t));
      put(queue, 1);
      put(queue, 2);
      Trace trace;
      ObjectFn on_queue = [&](VexuEventLoopObject* object) {
        EXPECT_EQ(object, reinterpret_cast<VexuEventLoopObject*>(queue));
        trace.add("callback " + std::to_string(take(queue)));
      };
      // The subscription has to come after the two puts: the edge case depends on those signals
      // having passed before anyone was subscribed.
      vexu_event_loop_subscribe_message_queue(loop, queue, event(VexuEventLoopEventIn | c.flags), call_object_fn,
                                              &on_queue);
      pend(loop, [&] {
        trace.add("pending");
        put(queue, 3);
      });
      // Neither the queue callback nor the pended call stops the loop, so the countdown is what
      // ends the run. It also leaves room for an unwanted extra callback to appear in the trace.
      PassCountdown countdown{loop, 4};
      stop_after_passes(&countdown);
      vexu_event_loop_run(loop);
      EXPECT_EQ(trace.events, c.expected);
      vexu_event_loop_unsubscribe(loop, queue);
      vexu_event_loop_free(loop);
      // In the edge case messages 2 and 3 are still in the queue here; the reset drops them before
      // the free.
      vexu_message_queue_reset(queue);
      vexu_message_queue_free(queue);
    });
  }
}

TEST(EventLoop, SignalsBeforeTheWakeUpGiveOneDispatch) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(4, sizeof(uint32_t));
    VexuSemaphore* semaphore = vexu_semaphore_alloc(5, 0);
    int queue_calls = 0;
    int semaphore_calls = 0;
    // The callbacks take nothing from the queue or the semaphore. With level subscriptions the
    // objects would stay ready and be served again on later passes; with edge ones only a new
    // signal could bring a second call.
    ObjectFn on_queue = [&](VexuEventLoopObject*) { ++queue_calls; };
    ObjectFn on_semaphore = [&](VexuEventLoopObject*) { ++semaphore_calls; };
    vexu_event_loop_subscribe_message_queue(loop, queue, event(VexuEventLoopEventIn | VexuEventLoopEventFlagEdge),
                                            call_object_fn, &on_queue);
    vexu_event_loop_subscribe_semaphore(loop, semaphore, event(VexuEventLoopEventIn | VexuEventLoopEventFlagEdge),
                                        call_object_fn, &on_semaphore);
    // Three signals per object are raised before the loop runs, from the thread for the queue and
    // from an interrupt for the semaphore. They must merge into one call each, so the counters end
    // at 1 and not 3.
    put(queue, 1);
    put(queue, 2);
    put(queue, 3);
    run_in_isr([semaphore] {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(vexu_semaphore_release(semaphore), VexuStatusOk);
    });
    PassCountdown countdown{loop, 5};
    stop_after_passes(&countdown);
    vexu_event_loop_run(loop);
    EXPECT_EQ(queue_calls, 1);
    EXPECT_EQ(semaphore_calls, 1);
    vexu_event_loop_unsubscribe(loop, queue);
    vexu_event_loop_unsubscribe(loop, semaphore);
    vexu_event_loop_free(loop);
    vexu_message_queue_reset(queue);
    vexu_message_queue_free(queue);
  });
}

TEST(EventLoop, UnsubscribedWaitingObjectIsNotDispatched) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* a = vexu_message_queue_alloc(2, sizeof(uint32_t));
    VexuMessageQueue* b = vexu_message_queue_alloc(2, sizeof(uint32_t));
    VexuMessageQueue* c = vexu_message_queue_alloc(2, sizeof(uint32_t));
    put(a, 1);
    put(b, 1);
    put(c, 1);
    Trace trace;
    ObjectFn on_a = [&](VexuEventLoopObject*) {
      trace.add("a");
      take(a);
      // b is waiting behind a: taken off the list, never called.
      vexu_event_loop_unsubscribe(loop, b);
    };
    ObjectFn on_other = [&](VexuEventLoopObject*) { trace.add("other"); };
    // The order of subscription matters. All three queues already hold a message, so the objects
    // line up as a, b, c, and the callback of a runs while b is still waiting its turn.
    vexu_event_loop_subscribe_message_queue(loop, a, VexuEventLoopEventIn, call_object_fn, &on_a);
    vexu_event_loop_subscribe_message_queue(loop, b, VexuEventLoopEventIn, call_object_fn, &on_other);
    vexu_event_loop_subscribe_message_queue(loop, c, VexuEventLoopEventIn, call_object_fn, &on_other);
    // c is waiting as well; unsubscribed before the loop runs.
    vexu_event_loop_unsubscribe(loop, c);
    EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, c));
    PassCountdown countdown{loop, 4};
    stop_after_passes(&countdown);
    vexu_event_loop_run(loop);
    EXPECT_THAT(trace.events, ElementsAre("a"));
    EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, b));
    vexu_event_loop_unsubscribe(loop, a);
    vexu_event_loop_free(loop);
    // Only a was emptied by its callback. The messages in b and c were never taken, so the queues
    // are reset before they are freed.
    for (VexuMessageQueue* q : {a, b, c}) {
      vexu_message_queue_reset(q);
      vexu_message_queue_free(q);
    }
  });
}

// A subscription ended during its own callback (by unsubscribe, or because it
// was one-shot) is called once and released after the callback.
TEST(EventLoop, SubscriptionEndedDuringItsCallbackIsReleasedAfterIt) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool unsubscribe_in_callback;
  };
  // The three ways to end a subscription share one body and one expectation. Only the first calls
  // unsubscribe; in the one-shot cases the loop ends the subscription itself, and a second
  // unsubscribe would halt.
  const std::vector<Case> cases = {
      {"unsubscribe in the callback", 0, true},
      {"level one-shot", VexuEventLoopEventFlagOnce, false},
      {"edge one-shot", VexuEventLoopEventFlagOnce | VexuEventLoopEventFlagEdge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_in_thread([&c] {
      VexuMessageQueue* queue = vexu_message_queue_alloc(4, sizeof(uint32_t));
      // Measured after the queue is allocated and before the loop is, so the comparison at the end
      // covers the loop, its subscription and the pended call, but not the queue, which is still
      // alive then.
      const size_t before = xPortGetFreeHeapSize();
      VexuEventLoop* loop = vexu_event_loop_alloc();
      int calls = 0;
      ObjectFn on_queue = [&](VexuEventLoopObject*) {
        ++calls;
        take(queue);
        if (c.unsubscribe_in_callback) vexu_event_loop_unsubscribe(loop, queue);
        // Holds for the one-shot cases too: the subscription already counts as ended while its
        // callback is still running, not only after it returns.
        EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, queue));
        // Signals the queue again: nothing follows it any more.
        pend(loop, [&] { put(queue, 9); });
      };
      // Subscribed before the puts, so that the edge case gets a signal to act on. The second
      // message stays in the queue and would cause another call if the subscription were still
      // active.
      vexu_event_loop_subscribe_message_queue(loop, queue, event(VexuEventLoopEventIn | c.flags), call_object_fn,
                                              &on_queue);
      put(queue, 1);
      put(queue, 2);
      PassCountdown countdown{loop, 4};
      stop_after_passes(&countdown);
      vexu_event_loop_run(loop);
      EXPECT_EQ(calls, 1);
      EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, queue));
      vexu_event_loop_free(loop);
      // Equal heap sizes show that the subscription was released although it ended in the middle
      // of its own callback. A leaked record would leave less free memory than before.
      EXPECT_EQ(xPortGetFreeHeapSize(), before);
      vexu_message_queue_reset(queue);
      vexu_message_queue_free(queue);
    });
  }
}

// A one-shot level subscription whose object was drained between its signal
// and its dispatch keeps its single callback for the next time it is ready.
TEST(EventLoop, OneShotLevelSubscriptionWaitsUntilItsObjectIsReady) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    Trace trace;
    ObjectFn on_queue = [&](VexuEventLoopObject*) {
      trace.add("callback " + std::to_string(take(queue)));
      // Checked from a pended call so that it runs after this callback has returned. The stop sits
      // there as well, which keeps the loop going long enough to make the check.
      pend(loop, [&] {
        EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, queue));
        vexu_event_loop_stop(loop);
      });
    };
    vexu_event_loop_subscribe_message_queue(loop, queue, event(VexuEventLoopEventIn | VexuEventLoopEventFlagOnce),
                                            call_object_fn, &on_queue);
    // The put signals the subscription and the take empties the queue again, both before the run.
    // The loop then finds a signal with nothing behind it: it must neither call back, since take
    // would fail, nor use up the one shot.
    put(queue, 1);
    take(queue);
    // Runs after the stale signal was skipped. The subscription must still be there, and the put
    // of 2 makes the queue ready for its single callback, hence "callback 2" in the trace.
    pend(loop, [&] {
      trace.add("pending");
      EXPECT_TRUE(vexu_event_loop_is_subscribed(loop, queue));
      put(queue, 2);
    });
    vexu_event_loop_run(loop);
    EXPECT_THAT(trace.events, ElementsAre("pending", "callback 2"));
    vexu_event_loop_free(loop);
    vexu_message_queue_free(queue);
  });
}

TEST(EventLoop, CustomEventsCollectIntoOneCall) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    std::vector<uint32_t> delivered;
    // Stopping on delivery makes a run end after one call, so a value split over several calls
    // would show as a first element smaller than 0x7.
    CustomFn on_custom = [&](uint32_t events) {
      delivered.push_back(events);
      vexu_event_loop_stop(loop);
    };
    // Set before the callback exists, from a thread, an interrupt and another thread.
    vexu_event_loop_set_custom_event(loop, 0x1);
    run_in_isr([loop] { vexu_event_loop_set_custom_event(loop, 0x2); });
    VexuThread* other = start_thread("Other", [loop] { vexu_event_loop_set_custom_event(loop, 0x4); });
    // The join guarantees that 0x4 is set before the loop runs. The three sources then add up to
    // 0x1 | 0x2 | 0x4 = 0x7 in one call.
    join_and_free(other);
    vexu_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
    vexu_event_loop_run(loop);
    EXPECT_THAT(delivered, ElementsAre(0x7u));

    // A wake-up with the flag but no new bits still calls, with 0.
    vexu_event_loop_set_custom_event(loop, 0);
    vexu_event_loop_run(loop);
    EXPECT_THAT(delivered, ElementsAre(0x7u, 0x0u));
    vexu_event_loop_free(loop);
  });
}

// Within one pass the pending FIFO is emptied, including the calls it adds,
// before the custom callback runs.
TEST(EventLoop, CallbackPendedFromAPendingCallbackRunsInTheSamePass) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    Trace trace;
    CustomFn on_custom = [&](uint32_t events) {
      trace.add("custom " + std::to_string(events));
      vexu_event_loop_stop(loop);
    };
    vexu_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
    // The custom event is raised before anything is pended, yet it is expected last: the order
    // comes from the stages of a pass and not from the order in which the work was signalled.
    vexu_event_loop_set_custom_event(loop, 0x1);
    pend(loop, [&] {
      trace.add("first");
      pend(loop, [&] { trace.add("second"); });
    });
    vexu_event_loop_run(loop);
    EXPECT_THAT(trace.events, ElementsAre("first", "second", "custom 1"));
    vexu_event_loop_free(loop);
  });
}

// A stop seen with other work leaves that work queued: run returns without
// it, and free drops the pending call. Free reports only flags raised after
// the loop's last wait.
TEST(EventLoop, StopLeavesQueuedWorkAndFreeReportsLaterFlags) {
  struct Case {
    const char* name;
    bool custom_event_after_run;
    bool expect_report;
  };
  const std::vector<Case> cases = {
      {"nothing after the last wait", false, false},
      {"a custom event after the last wait", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_in_thread([&c] {
      // The report is a debug line, so the level has to let debug output through; otherwise the
      // case that expects it could not find it.
      vexu_log_set_level(VexuLogLevelDebug);
      core_test::LogCapture capture;
      VexuEventLoop* loop = vexu_event_loop_alloc();
      bool called = false;
      pend(loop, [&] { called = true; });
      // The stop is requested before the run, so the loop sees it together with the pended call on
      // its first wait and returns without making the call.
      vexu_event_loop_stop(loop);
      vexu_event_loop_run(loop);
      EXPECT_FALSE(called);
      if (c.custom_event_after_run) vexu_event_loop_set_custom_event(loop, 0x20);
      vexu_event_loop_free(loop);
      EXPECT_FALSE(called);
      capture.detach();
      // The number in the report is the loop's own flag for a custom event, 0x10, and not the
      // event bits 0x20 passed by the test.
      const std::string line = "[D][VexuEventLoop] \x1b[0mSome events were not processed: 0x10\r\n";
      // Compares presence with the expectation, so the first case fails if the line does appear.
      // That case still has a dropped pended call, which must not be reported.
      EXPECT_EQ(capture.text.find(line) != std::string::npos, c.expect_report) << capture.text;
    });
  }
}

// A loop run again after a stop serves the work the stop left queued.
TEST(EventLoop, RunAgainServesWorkLeftByTheStop) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    Trace trace;
    ObjectFn on_queue = [&](VexuEventLoopObject*) { trace.add("queue " + std::to_string(take(queue))); };
    vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &on_queue);
    put(queue, 1);
    // This call stops the second run. Because it is served after the queue in a pass, "queue 1" is
    // already in the trace when the stop is asked for.
    pend(loop, [&] {
      trace.add("pending");
      vexu_event_loop_stop(loop);
    });
    vexu_event_loop_stop(loop);
    vexu_event_loop_run(loop);
    // The first run used up the stop requested above and did nothing else. The stop does not carry
    // over, or the second run would return with an empty trace too.
    EXPECT_TRUE(trace.events.empty());
    vexu_event_loop_run(loop);
    EXPECT_THAT(trace.events, ElementsAre("queue 1", "pending"));
    vexu_event_loop_unsubscribe(loop, queue);
    vexu_event_loop_free(loop);
    vexu_message_queue_free(queue);
  });
}

// Readiness from an interrupt and from other threads wakes a sleeping loop at
// once; with no timers it sleeps without limit.
TEST(EventLoop, InterruptsAndOtherThreadsWakeTheLoop) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    VexuSemaphore* semaphore = vexu_semaphore_alloc(1, 0);
    const uint32_t start = vexu_get_tick();
    Trace trace;
    // Adds the ticks since start to an entry, so the trace checks the time of a wake-up as well as
    // its order. A loop that polled or woke late would give a different number after the @.
    auto stamp = [&](const std::string& what) { trace.add(what + " @" + std::to_string(vexu_get_tick() - start)); };
    ObjectFn on_queue = [&](VexuEventLoopObject*) { stamp("queue " + std::to_string(take(queue))); };
    ObjectFn on_semaphore = [&](VexuEventLoopObject*) {
      // The semaphore has to be acquired here. Its subscription is a level one, so a count left at
      // 1 would have it called again on the following passes.
      EXPECT_EQ(vexu_semaphore_acquire(semaphore, 0), VexuStatusOk);
      stamp("semaphore");
    };
    CustomFn on_custom = [&](uint32_t events) { stamp("custom " + std::to_string(events)); };
    vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &on_queue);
    vexu_event_loop_subscribe_semaphore(loop, semaphore, VexuEventLoopEventIn, call_object_fn, &on_semaphore);
    vexu_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);

    VexuThread* poster = start_thread("Poster", [=] {
      vexu_delay_tick(10);
      run_in_isr([queue] {
        uint32_t value = 7;
        EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
      });
      vexu_delay_tick(10);
      // Two kinds of work are raised in the same interrupt. Both entries carry tick 20, and the
      // semaphore comes first because objects are served before the custom callback.
      run_in_isr([loop, semaphore] {
        EXPECT_EQ(vexu_semaphore_release(semaphore), VexuStatusOk);
        vexu_event_loop_set_custom_event(loop, 0x8);
      });
      // The stop comes from a thread other than the loop's own and must also end a sleep without
      // limit: 10 + 10 + 10 gives "stopped @30".
      vexu_delay_tick(10);
      vexu_event_loop_stop(loop);
    });
    vexu_event_loop_run(loop);
    stamp("stopped");
    EXPECT_THAT(trace.events, ElementsAre("queue 7 @10", "semaphore @20", "custom 8 @20", "stopped @30"));
    join_and_free(poster);
    vexu_event_loop_unsubscribe(loop, queue);
    vexu_event_loop_unsubscribe(loop, semaphore);
    vexu_event_loop_free(loop);
    vexu_message_queue_free(queue);
    vexu_semaphore_free(semaphore);
  });
}

// Slot 2 wakes the loop; the thread flags of slot 1 neither wake it nor are
// disturbed by it.
TEST(EventLoop, WakeUpSlotIsIndependentOfTheThreadFlags) {
  run_in_thread([] {
    // Left over from an earlier user of the slot: cleared by the allocation.
    xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, VexuEventLoopFlagStop, eSetBits);
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuThread* self = vexu_thread_get_current();
    VexuThread* helper = start_thread("Helper", [=] {
      // The thread flags are set at tick 5 and the stop at tick 10. Since the loop has to sleep
      // through the first, the run lasts 10 ticks; a leftover stop in the slot would make it
      // return at tick 0.
      vexu_delay_tick(5);
      vexu_thread_flags_set(vexu_thread_get_id(self), 0x3);
      vexu_delay_tick(5);
      vexu_event_loop_stop(loop);
    });
    const uint32_t start = vexu_get_tick();
    vexu_event_loop_run(loop);
    EXPECT_EQ(vexu_get_tick() - start, 10u);
    // The timeout is 0, so this passes only if the flags set at tick 5 are still there after the
    // run: the loop must not consume them.
    EXPECT_EQ(vexu_thread_flags_wait(0x3, VexuFlagWaitAll, 0), 0x3u);
    join_and_free(helper);
    vexu_event_loop_free(loop);
  });
}

TEST(EventLoop, SignalCallbackStopsTheLoopOnSignalZero) {
  run_in_thread([] {
    VexuThread* self = vexu_thread_get_current();
    // The loop's allocation installs its signal callback only when the thread has none, so the
    // test first makes sure that the place is free.
    ASSERT_EQ(vexu_thread_get_signal_callback(self), nullptr);
    VexuEventLoop* loop = vexu_event_loop_alloc();
    ASSERT_EQ(vexu_thread_get_signal_callback(self), vexu_event_loop_signal_callback);
    EXPECT_EQ(self->signal_context, loop);
    // A second loop of the same thread leaves the first one's callback.
    VexuEventLoop* second = vexu_event_loop_alloc();
    EXPECT_EQ(self->signal_context, loop);
    // Freeing the second loop removes the thread's callback, although its context was the first
    // loop. It is put back by hand below because the test goes on to call it through the thread's
    // fields.
    vexu_event_loop_free(second);
    ASSERT_EQ(vexu_thread_get_signal_callback(self), nullptr);
    vexu_thread_set_signal_callback(self, vexu_event_loop_signal_callback, loop);

    // The return value tells whether the signal was handled. Signal 1 is refused; signal 0 is
    // accepted and requests the stop, without which the run below would have nothing to end it.
    EXPECT_FALSE(self->signal_callback(1, nullptr, self->signal_context));
    EXPECT_TRUE(self->signal_callback(0, nullptr, self->signal_context));
    vexu_event_loop_run(loop);  // returns: the signal asked it to stop
    vexu_event_loop_free(loop);
    EXPECT_EQ(vexu_thread_get_signal_callback(self), nullptr);
  });
}

TEST(EventLoop, TickHookRunsEveryIntervalOnPassesWithoutTimer) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    const uint32_t start = vexu_get_tick();
    std::vector<uint32_t> ticks;
    // Stores the ticks elapsed since start. The third call stops the loop, so the expected times
    // are 25, 50 and 75; an interval counted late would drift away from these multiples.
    Fn on_tick = [&] {
      ticks.push_back(vexu_get_tick() - start);
      if (ticks.size() == 3) vexu_event_loop_stop(loop);
    };
    vexu_event_loop_tick_set(loop, 25, call_fn, &on_tick);
    vexu_event_loop_run(loop);
    EXPECT_THAT(ticks, ElementsAre(25u, 50u, 75u));
    vexu_event_loop_free(loop);
  });
}

TEST(EventLoopDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // Turns a queue pointer into the opaque object type that the general subscribe function takes.
  // Going through void* avoids a cast between unrelated types.
  auto object_of = [](void* p) { return static_cast<VexuEventLoopObject*>(p); };
  // The message column separates the kinds of halt: vexu_check, vexu_assert and the fatal error
  // for a bad direction. It is matched as a regular expression, which is why the brackets around a
  // thread name are escaped.
  const std::vector<Case> cases = {
      {"same object twice",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
         ObjectFn nothing = [](VexuEventLoopObject*) {};
         vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &nothing);
         // Uses the other direction on purpose: one loop accepts an object once, even if the
         // second subscription asks for a different event.
         vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventOut, call_object_fn, &nothing);
       },
       "vexu_check failed"},
      {"one direction from two loops",
       [] {
         VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
         // Static, so both the lambda of the other thread and the code after it can use the
         // callback without a capture, and it stays valid when the thread has ended.
         static ObjectFn nothing = [](VexuEventLoopObject*) {};
         VexuThread* other = start_thread("Other", [queue] {
           VexuEventLoop* theirs = vexu_event_loop_alloc();
           vexu_event_loop_subscribe_message_queue(theirs, queue, VexuEventLoopEventIn, call_object_fn, &nothing);
         });
         // Waits until the other loop holds the queue's In direction. The subscription below is
         // then the second one for that direction and has to be the one that halts.
         join_and_free(other);
         VexuEventLoop* loop = vexu_event_loop_alloc();
         vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &nothing);
       },
       "vexu_check failed"},
      {"pend from another thread",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // The pend must halt in the thread that makes it. The expected text contains the name
         // Other, so a halt in the loop's own thread would not match.
         VexuThread* other = start_thread("Other", [loop] { pend_stop(loop); });
         join_and_free(other);
       },
       "\\[Other\\] vexu_check failed"},
      {"pend from an interrupt",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         run_in_isr([loop] { pend_stop(loop); });
       },
       "vexu_check failed"},
      {"free while running",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // The pended call runs inside vexu_event_loop_run, which makes this a free of a loop that
         // is still in use by its caller.
         pend(loop, [loop] { vexu_event_loop_free(loop); });
         vexu_event_loop_run(loop);
       },
       "vexu_check failed"},
      {"free with an object subscribed",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
         ObjectFn nothing = [](VexuEventLoopObject*) {};
         vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &nothing);
         vexu_event_loop_free(loop);
       },
       "vexu_check failed"},
      {"unsubscribe what is not subscribed",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         vexu_event_loop_unsubscribe(loop, vexu_message_queue_alloc(1, 4));
       },
       "vexu_check failed"},
      {"free a subscribed queue",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
         ObjectFn nothing = [](VexuEventLoopObject*) {};
         vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, call_object_fn, &nothing);
         vexu_message_queue_free(queue);
       },
       "vexu_check failed"},
      {"NULL callback",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         vexu_event_loop_subscribe_message_queue(loop, vexu_message_queue_alloc(1, 4), VexuEventLoopEventIn, nullptr,
                                                 nullptr);
       },
       "vexu_check failed"},
      {"loop of a plain kernel task",
       [] {
         // The task is created directly and not as a thread of this library, so it has no thread
         // object for the loop to belong to. The delay lets the task run and reach the allocation.
         sim_test::create_task([] { vexu_event_loop_alloc(); }, "Plain", 20);
         vexu_delay_tick(1);
       },
       "vexu_check failed"},
      {"NULL contract",
       [object_of] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // Calls the general subscribe function directly, because the queue variant has no
         // contract parameter through which a NULL could be passed.
         vexu_event_loop_object_subscribe(loop, object_of(vexu_message_queue_alloc(1, 4)), nullptr,
                                          VexuEventLoopEventIn, call_object_fn, nullptr);
       },
       "vexu_assert failed"},
      {"NULL link", [] { vexu_event_loop_link_notify(nullptr, VexuEventLoopEventIn); }, "vexu_assert failed"},
      {"subscription without a direction",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         // The edge flag alone names no direction. The case after it passes the whole event mask,
         // which names both; exactly one is required.
         vexu_event_loop_subscribe_message_queue(loop, vexu_message_queue_alloc(1, 4), VexuEventLoopEventFlagEdge,
                                                 call_object_fn, nullptr);
       },
       "Fatal Error"},
      {"subscription with both directions",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         vexu_event_loop_subscribe_message_queue(loop, vexu_message_queue_alloc(1, 4), VexuEventLoopEventMask,
                                                 call_object_fn, nullptr);
       },
       "Fatal Error"},
      {"signal callback without a loop", [] { vexu_event_loop_signal_callback(0, nullptr, nullptr); },
       "vexu_assert failed"},
  };
  for (const auto& c : cases) {
    // Each misuse gets a process of its own, so the loops, queues and threads left behind by one
    // case cannot affect the next. The name is printed when a case fails to halt as expected.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
