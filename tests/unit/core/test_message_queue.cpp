/*
 * Checks a queue of fixed capacity and message size from threads, from an interrupt and through an
 * event loop. The ordinary tests run their body inside a thread, where calls may block, and
 * several compare the ticks that passed as well as the status. Producer threads and loops share
 * the queue by pointer, so a test joins the producer and unsubscribes the loop before it frees the
 * queue. The misuse cases run as death tests, since each is expected to halt the program.
 */
#include <gtest/gtest.h>

#include "event_loop_test_support.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// The event loop contract takes its objects through a generic pointer. The cast changes only the
// type, so the contract gets the queue's own address.
VexuEventLoopObject* object_of(VexuMessageQueue* queue) { return reinterpret_cast<VexuEventLoopObject*>(queue); }

TEST(MessageQueue, MessagesLeaveInOrderAndWhole) {
  run_in_thread([] {
    struct Message {
      uint32_t id;
      char text[12];
    };
    VexuMessageQueue* queue = vexu_message_queue_alloc(3, sizeof(Message));
    EXPECT_EQ(vexu_message_queue_get_count(queue), 0u);
    EXPECT_EQ(vexu_message_queue_get_space(queue), 3u);
    for (uint32_t id = 1; id <= 3; ++id) {
      Message m{id, "msg"};
      // Overwrites the terminator after "msg", so id 2 carries "msg2". Checking text[3] on the way
      // out shows that bytes beyond the id were copied too. The local m is reused on each pass, so
      // three distinct messages come back only if the queue keeps its own copies.
      m.text[3] = static_cast<char>('0' + id);
      EXPECT_EQ(vexu_message_queue_put(queue, &m, 0), VexuStatusOk);
    }
    EXPECT_EQ(vexu_message_queue_get_count(queue), 3u);
    EXPECT_EQ(vexu_message_queue_get_space(queue), 0u);
    for (uint32_t id = 1; id <= 3; ++id) {
      Message m{};
      EXPECT_EQ(vexu_message_queue_get(queue, &m, 0), VexuStatusOk);
      EXPECT_EQ(m.id, id);
      EXPECT_EQ(m.text[3], static_cast<char>('0' + id));
    }
    vexu_message_queue_free(queue);
  });
}

// With one slot, a single put fills the queue and a single get empties it. A timeout of 0 fails at
// once with ErrorResource; a non-zero one fails with ErrorTimeout after exactly that many ticks.
TEST(MessageQueue, FullAndEmptyResultsDependOnTheTimeout) {
  run_in_thread([] {
    VexuMessageQueue* queue = vexu_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t value = 7;
    ASSERT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);

    // One reading serves both puts: the first takes no ticks, so the 10 measured afterwards belong
    // to the second alone.
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusErrorResource);
    EXPECT_EQ(vexu_get_tick(), start);
    EXPECT_EQ(vexu_message_queue_put(queue, &value, 10), VexuStatusErrorTimeout);
    EXPECT_EQ(vexu_get_tick() - start, 10u);

    ASSERT_EQ(vexu_message_queue_get(queue, &value, 0), VexuStatusOk);
    EXPECT_EQ(vexu_message_queue_get(queue, &value, 0), VexuStatusErrorResource);
    start = vexu_get_tick();
    EXPECT_EQ(vexu_message_queue_get(queue, &value, 25), VexuStatusErrorTimeout);
    EXPECT_EQ(vexu_get_tick() - start, 25u);

    // The queue is empty here, so the put is refused for its null pointer and not for lack of
    // room. The get reports the parameter error although ErrorResource would also apply, so the
    // pointer check takes precedence.
    EXPECT_EQ(vexu_message_queue_put(queue, nullptr, 0), VexuStatusErrorParameter);
    EXPECT_EQ(vexu_message_queue_get(queue, nullptr, 0), VexuStatusErrorParameter);
    EXPECT_EQ(vexu_message_queue_get_count(queue), 0u);
    vexu_message_queue_free(queue);
  });
}

TEST(MessageQueue, GetWithoutLimitWaitsForTheNextPut) {
  run_in_thread([] {
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    VexuThread* producer = start_thread(
        "Producer",
        [queue] {
          vexu_delay_tick(50);
          uint32_t value = 42;
          EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
        },
        VexuThreadPriorityLow);
    // No tick passes between the start of the producer's delay and this reading, so the get must
    // return exactly 50 ticks later, woken by the put.
    uint32_t start = vexu_get_tick();
    uint32_t value = 0;
    EXPECT_EQ(vexu_message_queue_get(queue, &value, VexuWaitForever), VexuStatusOk);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(vexu_get_tick() - start, 50u);
    join_and_free(producer);
    vexu_message_queue_free(queue);
  });
}

TEST(MessageQueue, InterruptsUseTheNonBlockingRules) {
  run_in_thread([] {
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    run_in_isr([queue] {
      uint32_t value = 1;
      // In an interrupt a non-zero timeout is a parameter error even when the call would not have
      // to wait: the queue has room for this put, and the get with timeout 5 further down has
      // messages to take.
      EXPECT_EQ(vexu_message_queue_put(queue, &value, 10), VexuStatusErrorParameter);
      EXPECT_EQ(vexu_message_queue_put(queue, nullptr, 0), VexuStatusErrorParameter);
      EXPECT_EQ(vexu_message_queue_get_count(queue), 0u);
      EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
      value = 2;
      EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
      EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusErrorResource);
      EXPECT_EQ(vexu_message_queue_get_count(queue), 2u);
      EXPECT_EQ(vexu_message_queue_get_space(queue), 0u);
      EXPECT_EQ(vexu_message_queue_reset(queue), VexuStatusErrorISR);
      EXPECT_EQ(vexu_message_queue_get(queue, &value, 5), VexuStatusErrorParameter);
      // Takes the older of the two messages, so 1 comes out, 2 stays behind and one of the two
      // slots is free again.
      EXPECT_EQ(vexu_message_queue_get(queue, &value, 0), VexuStatusOk);
      EXPECT_EQ(value, 1u);
      EXPECT_EQ(vexu_message_queue_get_space(queue), 1u);
    });
    // The reset refused in the interrupt left the message in place.
    EXPECT_EQ(vexu_message_queue_get_count(queue), 1u);
    EXPECT_EQ(vexu_message_queue_reset(queue), VexuStatusOk);
    EXPECT_EQ(vexu_message_queue_get_count(queue), 0u);
    EXPECT_EQ(vexu_message_queue_get_space(queue), 2u);
    vexu_message_queue_free(queue);
  });
}

TEST(MessageQueue, ContractReportsLevelsAndLink) {
  run_in_thread([] {
    // With capacity 1, In (a message is waiting) and Out (there is room) are exact opposites, so
    // one put flips both levels.
    VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
    const VexuEventLoopContract& contract = vexu_message_queue_event_loop_contract;
    EXPECT_FALSE(contract.get_level(object_of(queue), VexuEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(object_of(queue), VexuEventLoopEventOut));
    uint32_t value = 0;
    vexu_message_queue_put(queue, &value, 0);
    EXPECT_TRUE(contract.get_level(object_of(queue), VexuEventLoopEventIn));
    EXPECT_FALSE(contract.get_level(object_of(queue), VexuEventLoopEventOut));
    VexuEventLoopLink* link = contract.get_link(object_of(queue));
    ASSERT_NE(link, nullptr);
    // Both items are null because no loop follows the queue yet. Freeing the queue relies on this,
    // as the last misuse case shows.
    EXPECT_EQ(link->item_in, nullptr);
    EXPECT_EQ(link->item_out, nullptr);
    vexu_message_queue_free(queue);
  });
}

TEST(MessageQueue, FreeReturnsTheWholeBlock) {
  run_in_thread([] {
    const size_t before = xPortGetFreeHeapSize();
    VexuMessageQueue* queue = vexu_message_queue_alloc(64, 40);
    // Only a lower bound: 64 messages of 40 bytes are 2560 bytes, and the queue's own bookkeeping
    // and the heap's block header come on top. The figure after the free must match exactly, so a
    // leak of any part shows.
    EXPECT_GE(before - xPortGetFreeHeapSize(), 64u * 40u);
    vexu_message_queue_free(queue);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

// A loop following an empty queue for In sleeps until the first put, which
// gives exactly one dispatch.
TEST(MessageQueue, FirstPutWakesALoopFollowingIn) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(4, sizeof(uint32_t));
    const uint32_t start = vexu_get_tick();
    std::vector<std::string> seen;
    // The subscription is given the address of on_in, so this variable has to outlive it. The
    // callback must take the message, or In would stay true after it returns.
    loop_test::ObjectFn on_in = [&](VexuEventLoopObject*) {
      uint32_t value = 0;
      EXPECT_EQ(vexu_message_queue_get(queue, &value, 0), VexuStatusOk);
      seen.push_back(std::to_string(value) + "@" + std::to_string(vexu_get_tick() - start));
    };
    vexu_event_loop_subscribe_message_queue(loop, queue, VexuEventLoopEventIn, loop_test::call_object_fn, &on_in);
    // The second delay leaves the loop 20 ticks in which an unwanted extra dispatch would show up
    // in seen, before the stop lets the run below return.
    VexuThread* producer = start_thread("Producer", [=] {
      vexu_delay_tick(20);
      uint32_t value = 5;
      EXPECT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
      vexu_delay_tick(20);
      vexu_event_loop_stop(loop);
    });
    vexu_event_loop_run(loop);
    // The value 5 was received 20 ticks after start, in the tick of the put.
    EXPECT_EQ(seen, (std::vector<std::string>{"5@20"}));
    join_and_free(producer);
    // The loop has to let go of the queue first: freeing a queue whose link still holds an item
    // fails a check.
    vexu_event_loop_unsubscribe(loop, queue);
    vexu_event_loop_free(loop);
    vexu_message_queue_free(queue);
  });
}

// Room made by a get (thread or interrupt) or by a reset from a thread wakes
// a loop following Out; a reset refused in an interrupt signals nothing.
TEST(MessageQueue, RoomWakesALoopFollowingOut) {
  run_in_thread([] {
    VexuEventLoop* loop = vexu_event_loop_alloc();
    VexuMessageQueue* queue = vexu_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t value = 1;
    // Both slots are filled before subscribing, so Out is false at that point and the subscription
    // alone must not cause a call.
    ASSERT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
    ASSERT_EQ(vexu_message_queue_put(queue, &value, 0), VexuStatusOk);
    int calls = 0;
    // The callback only counts and leaves the room unused, so Out remains true after the first
    // get. The edge flag makes the count follow new signals and not that lasting level.
    loop_test::ObjectFn on_out = [&](VexuEventLoopObject*) { ++calls; };
    vexu_event_loop_subscribe_message_queue(loop, queue,
                                            loop_test::event(VexuEventLoopEventOut | VexuEventLoopEventFlagEdge),
                                            loop_test::call_object_fn, &on_out);
    // The stop is pended before the loop runs, so each run handles what has already been signalled
    // and then returns instead of sleeping.
    auto settle = [loop] {
      loop_test::pend_stop(loop);
      vexu_event_loop_run(loop);
    };
    settle();
    EXPECT_EQ(calls, 0);
    run_in_isr([queue] { EXPECT_EQ(vexu_message_queue_reset(queue), VexuStatusErrorISR); });
    settle();
    EXPECT_EQ(calls, 0);
    run_in_isr([queue] {
      uint32_t got = 0;
      EXPECT_EQ(vexu_message_queue_get(queue, &got, 0), VexuStatusOk);
    });
    settle();
    EXPECT_EQ(calls, 1);
    // One message is left and one slot is already free, so this reset does not turn Out from false
    // to true. It still signals, and the count goes from 1 to 2.
    EXPECT_EQ(vexu_message_queue_reset(queue), VexuStatusOk);
    settle();
    EXPECT_EQ(calls, 2);
    vexu_event_loop_unsubscribe(loop, queue);
    vexu_event_loop_free(loop);
    vexu_message_queue_free(queue);
  });
}

TEST(MessageQueueDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  // In the size case, 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits; the product has
  // to be checked before it is used as a size.
  const std::vector<Case> cases = {
      {"zero count", [] { vexu_message_queue_alloc(0, 4); }},
      {"zero size", [] { vexu_message_queue_alloc(4, 0); }},
      {"size that does not fit 32 bits", [] { vexu_message_queue_alloc(0x10000u, 0x10000u); }},
      {"NULL queue", [] { vexu_message_queue_get_count(nullptr); }},
      {"alloc in an interrupt", [] { run_in_isr([] { vexu_message_queue_alloc(1, 1); }); }},
      {"free while a loop follows it",
       [] {
         VexuMessageQueue* queue = vexu_message_queue_alloc(1, 4);
         VexuEventLoopLink* link = vexu_message_queue_event_loop_contract.get_link(object_of(queue));
         // Makes the link look occupied without setting up a loop. The link's own address serves
         // merely as a non-null value.
         link->item_in = reinterpret_cast<VexuEventLoopItem*>(link);
         vexu_message_queue_free(queue);
       }},
  };
  for (const auto& c : cases) {
    // Each case gets its own child process, so a halt in one cannot affect the next. The pattern
    // is matched against what the child writes to stderr.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), "vexu_check failed") << c.name;
  }
}

}  // namespace
