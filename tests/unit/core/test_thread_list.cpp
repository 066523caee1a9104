/*
 * These tests check the snapshot list of tasks, which turns run-time counters into processor
 * shares. A share needs two snapshots in the same list, because each item keeps its previous
 * counter and the list keeps the previous total. Items are matched by thread and stamped with a
 * tick, and those not stamped in the current round are dropped. Some tests enumerate live tasks,
 * while one feeds made-up counters straight into the processing step to obtain exact shares.
 */
#include <gtest/gtest.h>

#include <string>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/thread_list.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// Returns the first item with this name, or null when there is none. The item still belongs to the
// list.
VexuThreadListItem* find(VexuThreadList* list, const char* name) {
  for (size_t i = 0; i < vexu_thread_list_size(list); ++i) {
    VexuThreadListItem* item = vexu_thread_list_get_at(list, i);
    if (std::string(item->name) == name) return item;
  }
  return nullptr;
}

int32_t busy_forever(void*) {
  // Uses the processor for 1 ms out of every 2.
  for (;;) {
    // This delay keeps the processor busy, while the tick delay gives it up; the alternation
    // yields a share near one half.
    vexu_delay_us(1000);
    vexu_delay_tick(1);
  }
}

TEST(ThreadList, FirstSnapshotShowsNoShareAndTheSecondShowsTheInterval) {
  run_in_thread([] {
    VexuThread* busy = vexu_thread_alloc_ex("Busy", 1024, busy_forever, nullptr);
    vexu_thread_set_appid(busy, "worker");
    vexu_thread_start(busy);
    // Lets the busy thread gather run time before the first snapshot. Its share must still read 0,
    // since there is no earlier counter to subtract.
    vexu_delay_tick(10);

    VexuThreadList* list = vexu_thread_list_alloc();
    EXPECT_EQ(vexu_thread_list_size(list), 0u);
    EXPECT_TRUE(vexu_thread_enumerate(list));
    // The list covers every kernel task, including those without a VexuThread such as the idle
    // task.
    EXPECT_EQ(vexu_thread_list_size(list), uxTaskGetNumberOfTasks());
    for (size_t i = 0; i < vexu_thread_list_size(list); ++i) {
      EXPECT_EQ(vexu_thread_list_get_at(list, i)->cpu, 0.0f) << vexu_thread_list_get_at(list, i)->name;
    }

    VexuThreadListItem* item = find(list, "Busy");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->app_id, "worker");
    EXPECT_EQ(item->thread, busy);
    EXPECT_EQ(item->priority, VexuThreadPriorityNormal);
    EXPECT_EQ(item->stack_size, 1024u);
    EXPECT_EQ(item->stack_address, reinterpret_cast<uintptr_t>(busy->stack_buffer));
    EXPECT_EQ(item->heap, 0u);
    VexuThreadListItem* idle = find(list, pcTaskGetName(xTaskGetIdleTaskHandle()));
    ASSERT_NE(idle, nullptr);
    EXPECT_STREQ(idle->app_id, "system");
    EXPECT_EQ(idle->priority, 0);
    VexuThreadListItem* me = find(list, "Test");
    ASSERT_NE(me, nullptr);
    // The thread taking the snapshot is the one on the processor, so it sees itself as Running.
    EXPECT_STREQ(me->state, "Running");

    vexu_delay_tick(200);
    // The same list has to be passed again, as it holds the counters of the first snapshot.
    EXPECT_TRUE(vexu_thread_enumerate(list));
    item = find(list, "Busy");
    ASSERT_NE(item, nullptr);
    // The expected share is about 50 %; the wide bounds allow for tick alignment and the other
    // tasks.
    EXPECT_GT(item->cpu, 30.0f);
    EXPECT_LT(item->cpu, 70.0f);
    float total = 0;
    for (size_t i = 0; i < vexu_thread_list_size(list); ++i) total += vexu_thread_list_get_at(list, i)->cpu;
    // The shares of one processor cannot exceed 100 % together; the extra half percent leaves room
    // for rounding.
    EXPECT_LE(total, 100.5f);
    EXPECT_GE(vexu_thread_list_get_isr_time(list), 0.0f);
    EXPECT_LE(vexu_thread_list_get_isr_time(list), 1.0f);
    vexu_thread_list_free(list);
  });
}

TEST(ThreadList, EndedTaskLeavesAndTextsOutliveTheirThread) {
  run_in_thread([] {
    VexuThreadList* list = vexu_thread_list_alloc();
    VexuThread* waiter = vexu_thread_alloc_ex(
        "Short lived", 1024,
        [](void*) -> int32_t {
          vexu_delay_tick(50);
          return 0;
        },
        nullptr);
    vexu_thread_set_appid(waiter, "short");
    vexu_thread_start(waiter);
    vexu_delay_tick(1);  // let it reach its delay
    EXPECT_TRUE(vexu_thread_enumerate(list));
    // Compared with the later count, which must be exactly one lower, so no other task may start
    // or end in between.
    const size_t with_waiter = vexu_thread_list_size(list);
    VexuThreadListItem* item = find(list, "Short lived");
    ASSERT_NE(item, nullptr);
    // The thread and its texts are released before the item is read, which only works if the
    // snapshot made its own copies. The next enumeration drops the item, so the pointer is not
    // used after that.
    vexu_thread_join(waiter);
    vexu_thread_free(waiter);
    // The snapshot's copies stay readable after the thread's own texts are gone.
    EXPECT_STREQ(item->name, "Short lived");
    EXPECT_STREQ(item->app_id, "short");
    EXPECT_TRUE(vexu_thread_enumerate(list));
    EXPECT_EQ(vexu_thread_list_size(list), with_waiter - 1);
    EXPECT_EQ(find(list, "Short lived"), nullptr);
    vexu_thread_list_free(list);
  });
}

// A share is (current - previous) / total advance, in unsigned 32-bit arithmetic. Across the wrap,
// 0xF4 - 0xFFFFFF00 gives 500, and 500 of 1000 cycles is 50 %.
TEST(ThreadList, SharesAreComputedModuloTheCounterAndCappedAt200) {
  run_in_thread([] {
    struct Case {
      uint32_t previous;
      uint32_t current;
      float expected;
    };
    // The total run time advances by 1000 cycles across a wrap of the counter.
    const std::vector<Case> cases = {
        {100, 350, 25.0f},                  // a quarter of the interval
        {0xFFFFFF00u, 0x000000F4u, 50.0f},  // across the wrap: 500 cycles
        {100, 2200, 0.0f},                  // 210 %, above the limit: shown as 0
        {100, 2000, 190.0f},                // up to 200 % is kept
        {0, 500, 0.0f},                     // first sight of the task
        {300, 300, 0.0f},                   // did not run
    };
    VexuThreadList* list = vexu_thread_list_alloc();
    // Called on the empty list just to store the starting total, from which the next call measures
    // its 1000 cycles.
    vexu_thread_list_process(list, 0xFFFFFF00u, 7);
    for (size_t i = 0; i < cases.size(); ++i) {
      // The small numbers serve only as distinct keys and must not be dereferenced. Adding 1 keeps
      // the first key from being null.
      VexuThreadListItem* item = vexu_thread_list_get_or_insert(list, reinterpret_cast<VexuThread*>(i + 1));
      item->counter_previous = cases[i].previous;
      item->counter_current = cases[i].current;
      // Has to equal the tick passed to the process call below, or the item would be dropped.
      item->tick = 8;
    }
    // Asking for a known thread returns its existing item, and the size check below confirms that
    // nothing was added.
    EXPECT_EQ(vexu_thread_list_get_or_insert(list, reinterpret_cast<VexuThread*>(1)), vexu_thread_list_get_at(list, 0));
    vexu_thread_list_process(list, 0x000002E8u, 8);  // 0xFFFFFF00 + 1000
    ASSERT_EQ(vexu_thread_list_size(list), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_FLOAT_EQ(vexu_thread_list_get_at(list, i)->cpu, cases[i].expected) << i;
    }
    // Items not seen at the next snapshot's tick are dropped.
    vexu_thread_list_get_at(list, 2)->tick = 9;
    vexu_thread_list_get_at(list, 4)->tick = 9;
    vexu_thread_list_process(list, 0x000006D0u, 9);
    ASSERT_EQ(vexu_thread_list_size(list), 2u);
    EXPECT_EQ(vexu_thread_list_get_at(list, 0)->thread, reinterpret_cast<VexuThread*>(3));
    EXPECT_EQ(vexu_thread_list_get_at(list, 1)->thread, reinterpret_cast<VexuThread*>(5));
    vexu_thread_list_free(list);
  });
}

TEST(ThreadList, StateNames) {
  // 9 matches no enumerator and gets the fallback text "?".
  const std::vector<std::pair<int, const char*>> cases = {
      {eRunning, "Running"}, {eReady, "Ready"}, {eBlocked, "Blocked"}, {eSuspended, "Suspended"}, {eDeleted, "Deleted"},
      {eInvalid, "Invalid"}, {9, "?"},
  };
  for (const auto& [state, name] : cases) {
    EXPECT_STREQ(vexu_thread_state_name(static_cast<eTaskState>(state)), name);
  }
}

TEST(ThreadListDeathTest, PositionAtTheSizeCrashes) {
  EXPECT_EXIT(run_in_thread_here([] {
                VexuThreadList* list = vexu_thread_list_alloc();
                vexu_thread_enumerate(list);
                // The size is one past the last valid position, the nearest index that has to be
                // refused.
                vexu_thread_list_get_at(list, vexu_thread_list_size(list));
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "vexu_check failed");
  // A null list fails an assert rather than a check, hence the different message.
  EXPECT_EXIT(run_in_thread_here([] { vexu_thread_list_process(nullptr, 0, 0); }),
              ExitedWithCode(sim_test::kHaltExitCode), "vexu_assert failed");
}

}  // namespace
