/*
 * Checks a byte stream buffer on its own, between threads, from contexts that cannot block, and as
 * a source of event loop signals. Bytes go in by send and come out in order by receive; a send
 * raises In once the trigger level is reached, while a receive that took bytes or a successful
 * reset raises Out. Signals are counted through edge subscriptions, and the loop has to be run
 * before a count is read. A buffer must be unsubscribed from its loop before it is freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "event_loop_test_support.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/stream_buffer.h"

namespace {

using loop_test::call_object_fn;
using loop_test::event;
using loop_test::ObjectFn;
using loop_test::pend;
using loop_test::pend_stop;
using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// The 36 characters all differ, so a lost, repeated or misplaced byte changes the text that is
// compared.
const char kBytes[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Counts the In signals a loop gets from a buffer (an edge subscription: one
// call per signal that reached the loop).
struct InSignalCounter {
  VexuEventLoop* loop;
  VexuStreamBuffer* buffer;
  int in = 0;
  // The loop is given the address of this member, and the function captures this, so a counter
  // must stay where it was built for as long as it is subscribed.
  ObjectFn on_in = [this](VexuEventLoopObject*) { ++in; };

  // The members are initialised before the body runs, so on_in is ready when its address is handed
  // over.
  InSignalCounter(VexuEventLoop* l, VexuStreamBuffer* b) : loop(l), buffer(b) {
    vexu_event_loop_subscribe_stream_buffer(loop, buffer, event(VexuEventLoopEventIn | VexuEventLoopEventFlagEdge),
                                            call_object_fn, &on_in);
  }
  // Runs before the members are destroyed, so the loop lets go of on_in while it still exists. The
  // loop and the buffer must both outlive the counter.
  ~InSignalCounter() { vexu_event_loop_unsubscribe(loop, buffer); }
  // Runs the loop until the signals raised so far are dispatched.
  void settle() {
    // The stop is queued before the loop is run; without it the run would not return to the test.
    pend_stop(loop);
    vexu_event_loop_run(loop);
  }
};

TEST(StreamBuffer, HoldsExactlyItsSize) {
  run_in_thread([] {
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(16, 1);
    EXPECT_EQ(vexu_stream_buffer_spaces_available(buffer), 16u);
    EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 16, 0), 16u);
    EXPECT_EQ(vexu_stream_buffer_bytes_available(buffer), 16u);
    EXPECT_EQ(vexu_stream_buffer_spaces_available(buffer), 0u);
    // A full buffer with no time-out takes nothing and returns 0, which is not an error status.
    EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 1, 0), 0u);
    char out[20] = {};
    EXPECT_EQ(vexu_stream_buffer_receive(buffer, out, sizeof(out), 0), 16u);
    EXPECT_EQ(std::string(out, 16), std::string(kBytes, 16));
    // Writes what fits, in order, across the wrap of the storage.
    EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 10, 0), 10u);
    // 10 of 16 bytes are used, so only 6 of these 10 fit. Together the two sends store the first
    // 16 characters again.
    EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes + 10, 10, 0), 6u);
    EXPECT_EQ(vexu_stream_buffer_receive(buffer, out, sizeof(out), 0), 16u);
    EXPECT_EQ(std::string(out, 16), std::string(kBytes, 16));
    vexu_stream_buffer_free(buffer);
  });
}

// The trigger level decides when a send signals In; a level subscription is
// ready as soon as one byte waits.
TEST(StreamBuffer, SendSignalsInAtTheTriggerLevel) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(16, 4);
    {
      // The inner scope ends the counter's subscription before the loop and the buffer are used
      // further and freed.
      InSignalCounter counter(loop, buffer);
      // One, two and three bytes are below the trigger level of 4, so none of these sends signals.
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 1, 0), 1u);
        counter.settle();
        EXPECT_EQ(counter.in, 0);
      }
      EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 1, 0), 1u);
      counter.settle();
      EXPECT_EQ(counter.in, 1);
      // With 4 bytes already waiting the level stays reached, so each further send signals again:
      // one signal for this send, not one for each of its 2 bytes.
      EXPECT_EQ(vexu_stream_buffer_send(buffer, kBytes, 2, 0), 2u);
      counter.settle();
      EXPECT_EQ(counter.in, 2);
    }
    EXPECT_TRUE(vexu_stream_buffer_event_loop_contract.get_level(reinterpret_cast<VexuEventLoopObject*>(buffer),
                                                                 VexuEventLoopEventIn));

    char byte = 0;
    ASSERT_EQ(vexu_stream_buffer_receive(buffer, &byte, 1, 0), 1u);
    VexuStreamBuffer* other = vexu_stream_buffer_alloc(16, 4);
    // One byte is below the trigger level of 4, so the callback below can only come from the
    // level, not from a signal of this send.
    EXPECT_EQ(vexu_stream_buffer_send(other, kBytes, 1, 0), 1u);
    int level_calls = 0;
    ObjectFn on_level = [&](VexuEventLoopObject*) {
      ++level_calls;
      char drained[16];
      // Emptying the buffer ends the level. If the byte were left there, the subscription would
      // stay ready and the count would not stop at 1.
      vexu_stream_buffer_receive(other, drained, sizeof(drained), 0);
    };
    vexu_event_loop_subscribe_stream_buffer(loop, other, VexuEventLoopEventIn, call_object_fn, &on_level);
    pend_stop(loop);
    vexu_event_loop_run(loop);
    EXPECT_EQ(level_calls, 1);
    // The subscription has to go first, because freeing a buffer that a loop still follows
    // crashes.
    vexu_event_loop_unsubscribe(loop, other);
    vexu_event_loop_free(loop);
    vexu_stream_buffer_free(other);
    vexu_stream_buffer_free(buffer);
  });
}

TEST(StreamBuffer, ReceiveSignalsOutAndReturnsWhatIsThere) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(8, 1);
    int out_calls = 0;
    ObjectFn on_out = [&](VexuEventLoopObject*) { ++out_calls; };
    vexu_event_loop_subscribe_stream_buffer(loop, buffer, event(VexuEventLoopEventOut | VexuEventLoopEventFlagEdge),
                                            call_object_fn, &on_out);
    auto settle = [loop] {
      pend_stop(loop);
      vexu_event_loop_run(loop);
    };
    char out[10] = {};

    // Empty with a time-out: nothing after exactly 5 ticks, and no signal.
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_stream_buffer_receive(buffer, out, sizeof(out), 5), 0u);
    EXPECT_EQ(vexu_get_tick() - start, 5u);
    settle();
    EXPECT_EQ(out_calls, 0);

    // 3 waiting, 10 asked: 3 at once, one Out signal.
    ASSERT_EQ(vexu_stream_buffer_send(buffer, kBytes, 3, 0), 3u);
    start = vexu_get_tick();
    // The time-out of 100 applies only to an empty buffer. Receive does not wait for the other 7
    // bytes, so the tick does not move.
    EXPECT_EQ(vexu_stream_buffer_receive(buffer, out, sizeof(out), 100), 3u);
    EXPECT_EQ(vexu_get_tick(), start);
    EXPECT_EQ(std::string(out, 3), "012");
    settle();
    EXPECT_EQ(out_calls, 1);

    // A reset signals Out too.
    ASSERT_EQ(vexu_stream_buffer_send(buffer, kBytes, 3, 0), 3u);
    EXPECT_EQ(vexu_stream_buffer_reset(buffer), VexuStatusOk);
    EXPECT_EQ(vexu_stream_buffer_bytes_available(buffer), 0u);
    settle();
    EXPECT_EQ(out_calls, 2);

    vexu_event_loop_unsubscribe(loop, buffer);
    vexu_event_loop_free(loop);
    vexu_stream_buffer_free(buffer);
  });
}

// A reader blocked on an empty buffer wakes when the bytes reach the trigger
// level, not before.
TEST(StreamBuffer, BlockedReaderWakesAtTheTriggerLevel) {
  run_in_thread([] {
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(16, 4);
    const uint32_t start = vexu_get_tick();
    uint32_t woke_after = 0;
    size_t received = 0;
    VexuThread* reader = start_thread(
        "Reader",
        [&] {
          char out[16];
          // Waits on an empty buffer, so it is the trigger level of 4 that decides when it
          // returns.
          received = vexu_stream_buffer_receive(buffer, out, sizeof(out), VexuWaitForever);
          woke_after = vexu_get_tick() - start;
        },
        VexuThreadPriorityHigh);
    // The bytes arrive at ticks 10, 20, 30 and 40 after the start. The fourth reaches the trigger
    // level, so the reader wakes at 40 and takes all 4 in one receive.
    for (int i = 0; i < 4; ++i) {
      vexu_delay_tick(10);
      ASSERT_EQ(vexu_stream_buffer_send(buffer, kBytes + i, 1, 0), 1u);
    }
    // The reader writes its results to locals of this function, so they are read only after it has
    // ended.
    join_and_free(reader);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(woke_after, 40u);
    vexu_stream_buffer_free(buffer);
  });
}

TEST(StreamBuffer, ResetIsRefusedWhileAReaderIsBlocked) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(8, 1);
    int out_calls = 0;
    ObjectFn on_out = [&](VexuEventLoopObject*) { ++out_calls; };
    vexu_event_loop_subscribe_stream_buffer(loop, buffer, event(VexuEventLoopEventOut | VexuEventLoopEventFlagEdge),
                                            call_object_fn, &on_out);
    VexuThread* reader = start_thread("Reader", [buffer] {
      char out[4];
      // Nobody sends, so the reader stays blocked for its 50 ticks and comes back with nothing.
      EXPECT_EQ(vexu_stream_buffer_receive(buffer, out, sizeof(out), 50), 0u);
    });
    // Gives the reader time to block. The reset then comes about 10 ticks into its wait of 50.
    vexu_delay_tick(10);
    EXPECT_EQ(vexu_stream_buffer_reset(buffer), VexuStatusError);
    join_and_free(reader);
    pend_stop(loop);
    vexu_event_loop_run(loop);
    // Neither the refused reset nor the receive that timed out took anything from the buffer, so
    // no Out signal was raised.
    EXPECT_EQ(out_calls, 0);
    // With the reader gone the same call succeeds, which shows that the blocked reader was the
    // reason for the refusal.
    EXPECT_EQ(vexu_stream_buffer_reset(buffer), VexuStatusOk);
    vexu_event_loop_unsubscribe(loop, buffer);
    vexu_event_loop_free(loop);
    vexu_stream_buffer_free(buffer);
  });
}

// Where the caller cannot block (an interrupt, or a thread with interrupts
// masked) a send writes what fits at once, whatever its time-out.
TEST(StreamBuffer, SendThatCannotBlockWritesWhatFitsAtOnce) {
  struct Case {
    const char* name;
    // Runs the function it is given in a context where waiting is impossible, and returns after
    // the function has.
    std::function<void(const std::function<void()>&)> context;
  };
  const std::vector<Case> cases = {
      {"interrupt", [](const std::function<void()>& fn) { run_in_isr(fn); }},
      {"interrupts masked",
       [](const std::function<void()>& fn) {
         // Interrupts stay masked for the whole call, so a send or receive that tried to sleep
         // here could not be woken by the tick.
         __disable_irq();
         fn();
         __enable_irq();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_in_thread([&c] {
      VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(8, 1);
      ASSERT_EQ(vexu_stream_buffer_send(buffer, kBytes, 5, 0), 5u);
      const uint32_t start = vexu_get_tick();
      // Neither call can return 99, so the value would show that the function did not run.
      size_t written = 99;
      size_t read = 99;
      char out[8] = {};
      c.context([&] {
        // 5 of 8 bytes are used, so 3 of the 6 fit. The time-out of 100 is ignored, and the
        // receive then takes 2, leaving 5 + 3 - 2 = 6.
        written = vexu_stream_buffer_send(buffer, kBytes + 5, 6, 100);
        read = vexu_stream_buffer_receive(buffer, out, 2, 100);
      });
      EXPECT_EQ(vexu_get_tick(), start);
      EXPECT_EQ(written, 3u);
      EXPECT_EQ(read, 2u);
      EXPECT_EQ(std::string(out, 2), "01");
      EXPECT_EQ(vexu_stream_buffer_bytes_available(buffer), 6u);
      vexu_stream_buffer_free(buffer);
    });
  }
}

TEST(StreamBuffer, FreeReturnsTheWholeBlock) {
  run_in_thread([] {
    const size_t before = xPortGetFreeHeapSize();
    VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(4096, 1);
    // FreeRTOS keeps one byte of a stream buffer's storage unused to tell full from empty, so 4096
    // usable bytes need 4097. The bookkeeping comes on top, hence "at least".
    EXPECT_GE(before - xPortGetFreeHeapSize(), 4097u);
    vexu_stream_buffer_free(buffer);
    // The exact comparison holds only if nothing else allocates or frees between the two readings.
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

TEST(StreamBufferDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // For size 16 the highest trigger let through is 17, so 18 is the first to fail. The FreeRTOS
  // assertion stops it, which is why that case expects another message.
  const std::vector<Case> cases = {
      {"size 0", [] { vexu_stream_buffer_alloc(0, 1); }, "vexu_check failed"},
      {"trigger above size + 1", [] { vexu_stream_buffer_alloc(16, 18); }, "FreeRTOS Assert"},
      {"NULL buffer", [] { vexu_stream_buffer_bytes_available(nullptr); }, "vexu_check failed"},
      {"free while a loop follows it",
       [] {
         VexuEventLoop* loop = vexu_event_loop_alloc();
         VexuStreamBuffer* buffer = vexu_stream_buffer_alloc(4, 1);
         static ObjectFn nothing = [](VexuEventLoopObject*) {};
         // This subscription is left in place on purpose: it is what makes the free below crash.
         vexu_event_loop_subscribe_stream_buffer(loop, buffer, VexuEventLoopEventOut, call_object_fn, &nothing);
         vexu_stream_buffer_free(buffer);
       },
       "vexu_check failed"},
      {"level of no direction",
       [] {
         // The edge flag without In or Out gives no direction to report a level for.
         vexu_stream_buffer_event_loop_contract.get_level(
             reinterpret_cast<VexuEventLoopObject*>(vexu_stream_buffer_alloc(4, 1)), VexuEventLoopEventFlagEdge);
       },
       "Fatal Error"},
      {"link of NULL", [] { vexu_stream_buffer_event_loop_contract.get_link(nullptr); }, "vexu_assert failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
