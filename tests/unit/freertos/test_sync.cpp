// Notifications, queues, semaphores, mutexes, event groups, stream buffers and timers.
#include <gtest/gtest.h>

#include <atomic>

#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "test_support.h"
#include "timers.h"

using kt::Trace;
using Events = std::vector<std::string>;

TEST(Notifications, PendingStateDecidesWhetherAWaitBlocks) {
  sim_test::run([] {
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    uint32_t v = 0;
    // Bits set by a plain value clear do not make the slot pending.
    xTaskNotifyIndexed(self, 2, 0x4, eSetBits);
    // The mask 0x1F is cleared on exit, after the value has been copied out: v gets 0x4 while the
    // slot itself goes back to 0.
    EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0x1F, &v, 0), pdTRUE);
    EXPECT_EQ(v, 0x4u);
    // Not pending: a wait times out even though the value is non-zero.
    xTaskNotifyIndexed(self, 2, 0x20, eSetBits);
    xTaskNotifyWaitIndexed(2, 0, 0, &v, 0);
    EXPECT_EQ(v, 0x20u);
    TickType_t start = xTaskGetTickCount();
    // The previous wait used up the pending state but cleared no bits, so this one runs its full 5
    // ticks and still copies 0x20 to v.
    EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 5), pdFALSE);
    EXPECT_EQ(xTaskGetTickCount() - start, 5u);
    EXPECT_EQ(v, 0x20u);
    // eNoAction still makes the slot pending.
    xTaskNotifyIndexed(self, 2, 0, eNoAction);
    EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0), pdTRUE);
    // State clear drops a pending notification; value clear returns the old value.
    xTaskNotifyIndexed(self, 2, 1, eSetBits);
    EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 2), pdPASS);
    EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 2), pdFAIL);
    // The state clears left the value alone, so it is 0x20 from before plus the new 0x1.
    EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 2, 0xFFFFFFFFu), 0x21u);
    // Slots are independent.
    xTaskNotifyIndexed(self, 1, 0x100, eSetBits);
    // Only slot 1 was notified, so a wait on slot 2 must fail; the next line finds the
    // notification where it was sent.
    EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0), pdFALSE);
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &v, 0), pdTRUE);
    EXPECT_EQ(v, 0x100u);
    // Overwrite refusal and counting.
    EXPECT_EQ(xTaskNotifyIndexed(self, 0, 7, eSetValueWithoutOverwrite), pdPASS);
    EXPECT_EQ(xTaskNotifyIndexed(self, 0, 8, eSetValueWithoutOverwrite), pdFAIL);
    // The refused 8 left 7 in place. pdFALSE takes one off instead of zeroing, so 7 is returned
    // and 6 stays behind.
    EXPECT_EQ(ulTaskNotifyTake(pdFALSE, 0), 7u);
    xTaskNotifyGive(self);
    xTaskNotifyGive(self);
    EXPECT_EQ(ulTaskNotifyTake(pdTRUE, 0), 8u);  // 6 left after the take above, plus two
  });
}

namespace {
TaskHandle_t g_notify_target;
// g_notify_target must hold the waiter's handle before the interrupt is pended. The yield lets the
// waiter run before the interrupted task goes on.
void notify_from_isr() {
  BaseType_t woken = pdFALSE;
  xTaskNotifyIndexedFromISR(g_notify_target, 2, 0x8, eSetBits, &woken);
  portYIELD_FROM_ISR(woken);
}
}  // namespace

TEST(Notifications, FromAnInterruptWakesTheWaiter) {
  sim_test::run([] {
    static Trace trace;
    sim_test::create_task(
        [] {
          uint32_t v = 0;
          xTaskNotifyWaitIndexed(2, 0, 0x1F, &v, portMAX_DELAY);
          trace.add("woken " + std::to_string(v));
          vTaskSuspend(nullptr);
        },
        "waiter", 9);
    g_notify_target = xTaskGetHandle("waiter");
    // Proves that the waiter is already inside its wait; otherwise the notification would be found
    // pending and nothing would be woken.
    EXPECT_EQ(eTaskGetState(g_notify_target), eBlocked);
    kt::install_irq(9, notify_from_isr, 12);
    NVIC_SetPendingIRQ(9);
    trace.add("after");
    EXPECT_EQ(trace.events, (Events{"woken 8", "after"}));
  });
}

TEST(Queues, FifoOrderTimeoutsAndIsrVariants) {
  sim_test::run([] {
    static StaticQueue_t qb;
    static uint32_t storage[3];
    // The storage must hold length times item size, here 3 * 4 = 12 bytes, and it stays in use for
    // the life of the queue.
    QueueHandle_t q = xQueueCreateStatic(3, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &qb);
    EXPECT_EQ(static_cast<void*>(q), static_cast<void*>(&qb));
    for (uint32_t v : {1u, 2u, 3u}) EXPECT_EQ(xQueueSend(q, &v, 0), pdPASS);
    uint32_t extra = 4;
    EXPECT_EQ(xQueueSend(q, &extra, 0), errQUEUE_FULL);
    TickType_t start = xTaskGetTickCount();
    EXPECT_EQ(xQueueSend(q, &extra, 10), errQUEUE_FULL);
    EXPECT_EQ(xTaskGetTickCount() - start, 10u);
    EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
    uint32_t out = 0;
    EXPECT_EQ(xQueueReceiveFromISR(q, &out, nullptr), pdPASS);
    EXPECT_EQ(out, 1u);
    // Takes the place freed by the 1 just received, but at the head: 2, 3 becomes 4, 2, 3.
    EXPECT_EQ(xQueueSendToFrontFromISR(q, &extra, nullptr), pdPASS);
    std::vector<uint32_t> got;
    while (xQueueReceive(q, &out, 0) == pdPASS) got.push_back(out);
    EXPECT_EQ(got, (std::vector<uint32_t>{4, 2, 3}));
    EXPECT_EQ(xQueueReceive(q, &out, 3), pdFALSE);
  });
}

TEST(Queues, BlockedReceiverOfHigherPriorityGetsTheItemAtOnce) {
  sim_test::run([] {
    static StaticQueue_t qb;
    static uint32_t storage[2];
    // Static so that the task's lambda can use it without a capture.
    static QueueHandle_t q = xQueueCreateStatic(2, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &qb);
    static Trace trace;
    sim_test::create_task(
        [] {
          uint32_t v;
          for (;;) {
            xQueueReceive(q, &v, portMAX_DELAY);
            trace.add("got " + std::to_string(v));
          }
        },
        "rx", 6);
    uint32_t v = 5;
    // The receiver at priority 6 is already blocked on the queue, so the send switches to it
    // before returning and "got 5" precedes "sent".
    xQueueSend(q, &v, 0);
    trace.add("sent");
    EXPECT_EQ(trace.events, (Events{"got 5", "sent"}));
  });
}

TEST(Mutexes, PriorityInheritanceRaisesAndRestoresTheHolder) {
  sim_test::run([] {
    static StaticSemaphore_t mb;
    static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&mb);
    static Trace trace;
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    // The mutex must be taken before "high" exists; created first, that task would get it without
    // waiting and nothing would be inherited.
    ASSERT_EQ(xSemaphoreTake(m, 0), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(m), self);
    sim_test::create_task(
        [] {
          trace.add("high waits");
          xSemaphoreTake(m, portMAX_DELAY);
          trace.add("high has it");
          xSemaphoreGive(m);
          vTaskSuspend(nullptr);
        },
        "high", 12);
    EXPECT_EQ(uxTaskPriorityGet(nullptr), 12u);  // inherited
    trace.add("low gives");
    // The give drops this task back to 4 and hands the CPU to "high", which records, gives and
    // suspends before the call returns.
    xSemaphoreGive(m);
    EXPECT_EQ(uxTaskPriorityGet(nullptr), 4u);
    EXPECT_EQ(trace.events, (Events{"high waits", "low gives", "high has it"}));
  });
}

TEST(Mutexes, InheritedPriorityDropsWhenTheWaiterTimesOut) {
  sim_test::run([] {
    static StaticSemaphore_t mb;
    static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&mb);
    ASSERT_EQ(xSemaphoreTake(m, 0), pdPASS);
    // Starts as pdTRUE so that pdFALSE can only come from the take that timed out.
    static std::atomic<BaseType_t> result{pdTRUE};  // written by a task that outranks this one
    sim_test::create_task(
        [] {
          result = xSemaphoreTake(m, 20);
          vTaskSuspend(nullptr);
        },
        "high", 12);
    EXPECT_EQ(uxTaskPriorityGet(nullptr), 12u);
    // Longer than the 20 ticks "high" waits, so its timeout falls inside the delay. This task
    // still holds the mutex then, and with no waiter left its priority goes back to 4.
    vTaskDelay(30);
    EXPECT_EQ(result.load(), pdFALSE);
    EXPECT_EQ(uxTaskPriorityGet(nullptr), 4u);
    xSemaphoreGive(m);
  });
}

TEST(Mutexes, RecursiveMutexCountsTakesAndRefusesOtherGivers) {
  sim_test::run([] {
    static StaticSemaphore_t mb;
    static SemaphoreHandle_t m = xSemaphoreCreateRecursiveMutexStatic(&mb);
    EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
    static std::atomic<BaseType_t> other{pdTRUE};  // written by a task that outranks this one
    sim_test::create_task(
        [] {
          // The caller is not the holder, so the give is refused and the nesting count stays at
          // two.
          other = xSemaphoreGiveRecursive(m);
          vTaskSuspend(nullptr);
        },
        "other", 8);
    EXPECT_EQ(other.load(), pdFAIL);
    EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
    // One give for two takes leaves the mutex held; only the second clears the holder.
    EXPECT_EQ(xSemaphoreGetMutexHolder(m), xTaskGetCurrentTaskHandle());
    EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(m), nullptr);
  });
}

TEST(Semaphores, CountingSemaphoreCountsAndTimesOut) {
  sim_test::run([] {
    static StaticSemaphore_t sb;
    // The limit is 3 and the count starts at 1, so two gives fill it and the third fails.
    SemaphoreHandle_t s = xSemaphoreCreateCountingStatic(3, 1, &sb);
    EXPECT_EQ(uxSemaphoreGetCount(s), 1u);
    EXPECT_EQ(xSemaphoreGive(s), pdPASS);
    EXPECT_EQ(xSemaphoreGiveFromISR(s, nullptr), pdPASS);
    EXPECT_EQ(xSemaphoreGive(s), pdFAIL);
    EXPECT_EQ(uxQueueMessagesWaitingFromISR(s), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(xSemaphoreTake(s, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTakeFromISR(s, nullptr), pdFAIL);
    EXPECT_EQ(xSemaphoreTake(s, 4), pdFALSE);
  });
}

TEST(EventGroups, WaitAnyAllClearOnExitAndTimeout) {
  sim_test::run([] {
    static StaticEventGroup_t gb;
    static EventGroupHandle_t g = xEventGroupCreateStatic(&gb);
    EXPECT_EQ(static_cast<void*>(g), static_cast<void*>(&gb));
    static std::atomic<EventBits_t> seen{0};  // written by a task that outranks this one
    sim_test::create_task(
        [] {
          // Waits for both bits of 0x3 and clears them on the way out; the result is the value
          // from before that clearing.
          seen = xEventGroupWaitBits(g, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
          vTaskSuspend(nullptr);
        },
        "waiter", 8);
    // Only one of the two bits, so the waiter stays blocked and seen keeps its 0.
    xEventGroupSetBits(g, 0x1);
    EXPECT_EQ(seen.load(), 0u);
    // 0x1 with 0x6 makes 0x7, which releases the waiter. Clearing 0x3 leaves 0x4, while the waiter
    // sees the full 0x7.
    EXPECT_EQ(xEventGroupSetBits(g, 0x6), 0x4u);  // waiter released, 0x3 cleared
    EXPECT_EQ(seen.load(), 0x7u);
    EXPECT_EQ(xEventGroupWaitBits(g, 0x4, pdFALSE, pdFALSE, 0), 0x4u);
    // Returns the bits as they were before the clear; the wait above left 0x4 set because its
    // clear-on-exit argument is pdFALSE.
    EXPECT_EQ(xEventGroupClearBits(g, 0x4), 0x4u);
    TickType_t start = xTaskGetTickCount();
    EXPECT_EQ(xEventGroupWaitBits(g, 0x8, pdFALSE, pdFALSE, 15), 0u);
    EXPECT_EQ(xTaskGetTickCount() - start, 15u);
  });
}

namespace {
EventGroupHandle_t g_group;
std::atomic<BaseType_t> g_isr_results[40];  // written by the interrupt, read by the task it preempted
// The timer task cannot run until the handler ends, so nothing drains its queue meanwhile: sets 0
// to 31 are accepted and the last eight fail.
void set_bits_from_isr() {
  // Forty deferred sets in one interrupt: the timer task's queue holds 32.
  for (int i = 0; i < 40; ++i) g_isr_results[i] = xEventGroupSetBitsFromISR(g_group, 1u << (i % 24), nullptr);
  EXPECT_EQ(xEventGroupGetBitsFromISR(g_group), 0u);  // deferred, not yet applied
}
}  // namespace

TEST(EventGroups, SetFromInterruptIsDeferredToTheTimerTaskAndCanFail) {
  sim_test::run([] {
    static StaticEventGroup_t gb;
    g_group = xEventGroupCreateStatic(&gb);
    kt::install_irq(11, set_bits_from_isr, 10);
    NVIC_SetPendingIRQ(11);
    vTaskDelay(1);  // the timer task applies the deferred sets
    int passed = 0;
    for (const auto& r : g_isr_results) passed += r.load() == pdPASS;
    EXPECT_EQ(passed, 32);
    // Sets 0 to 31 cover bits 0 to 23 and then 0 to 7 again, so all 24 bits are set although eight
    // calls failed.
    EXPECT_EQ(xEventGroupGetBits(g_group), 0x00FFFFFFu);
    // This clear is deferred to the timer task too, so the bits are read only after the delay.
    EXPECT_EQ(xEventGroupClearBitsFromISR(g_group, 0xFF), pdPASS);
    vTaskDelay(1);
    EXPECT_EQ(xEventGroupGetBits(g_group), 0x00FFFF00u);
  });
}

TEST(StreamBuffers, CapacityTriggerLevelAndTimeouts) {
  sim_test::run([] {
    static StaticStreamBuffer_t sb;
    static uint8_t storage[17];
    // One byte of the storage always stays empty to tell a full buffer from an empty one, so 17
    // bytes hold 16.
    static StreamBufferHandle_t b = xStreamBufferGenericCreateStatic(17, 4, pdFALSE, storage, &sb, nullptr, nullptr);
    EXPECT_EQ(static_cast<void*>(b), static_cast<void*>(&sb));
    uint8_t data[20] = {};
    EXPECT_EQ(xStreamBufferSend(b, data, 16, 0), 16u);
    EXPECT_EQ(xStreamBufferSend(b, data, 1, 0), 0u);
    EXPECT_EQ(xStreamBufferSpacesAvailable(b), 0u);
    uint8_t out[20];
    EXPECT_EQ(xStreamBufferReceive(b, out, 10, 0), 10u);
    // The trigger level of 4 matters only to a reader that blocks; a read that finds data returns
    // what there is, here 16 - 10 = 6.
    EXPECT_EQ(xStreamBufferReceive(b, out, 10, 0), 6u);
    TickType_t start = xTaskGetTickCount();
    EXPECT_EQ(xStreamBufferReceive(b, out, 10, 5), 0u);
    EXPECT_EQ(xTaskGetTickCount() - start, 5u);
    // A send waits for room for the whole request, then writes what fits.
    EXPECT_EQ(xStreamBufferSend(b, data, 12, 0), 12u);
    start = xTaskGetTickCount();
    // 12 of 16 bytes are in use, so 8 do not fit. The send waits its 7 ticks for room, then writes
    // the 4 that do.
    EXPECT_EQ(xStreamBufferSend(b, data, 8, 7), 4u);
    EXPECT_EQ(xTaskGetTickCount() - start, 7u);
    EXPECT_EQ(xStreamBufferReset(b), pdPASS);
    EXPECT_EQ(xStreamBufferBytesAvailable(b), 0u);
  });
}

TEST(StreamBuffers, ReaderWakesAtTheTriggerLevelAndResetIsRefusedWhileItWaits) {
  sim_test::run([] {
    static StaticStreamBuffer_t sb;
    static uint8_t storage[33];
    static StreamBufferHandle_t b = xStreamBufferGenericCreateStatic(33, 4, pdFALSE, storage, &sb, nullptr, nullptr);
    // A read into 8 bytes can never return 99, so this value means that the reader has not come
    // back yet.
    static std::atomic<size_t> got{99};  // written by a task that outranks this one
    sim_test::create_task(
        [] {
          uint8_t out[8];
          got = xStreamBufferReceive(b, out, sizeof out, portMAX_DELAY);
          vTaskSuspend(nullptr);
        },
        "reader", 8);
    EXPECT_EQ(xStreamBufferReset(b), pdFAIL);
    uint8_t one = 1;
    for (int i = 0; i < 3; ++i) xStreamBufferSend(b, &one, 1, 0);
    EXPECT_EQ(got.load(), 99u);  // below the trigger level
    // The fourth byte reaches the trigger level and readies the reader. No woken flag is passed,
    // so the delay is what gives the reader its turn; it returns with 4 bytes although it asked
    // for 8.
    xStreamBufferSendFromISR(b, &one, 1, nullptr);
    vTaskDelay(1);
    EXPECT_EQ(got.load(), 4u);
  });
}

TEST(StreamBuffersDeath, TriggerAboveTheStorageSizeIsAKernelAssertion) {
  EXPECT_EXIT(sim_test::run_here([] {
                static StaticStreamBuffer_t sb;
                static uint8_t storage[17];
                // A trigger of 18 bytes could never be reached in a 17-byte buffer, and its reader
                // would wait for good.
                xStreamBufferGenericCreateStatic(17, 18, pdFALSE, storage, &sb, nullptr, nullptr);
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "kernel assertion failed");
}

namespace {
// Points at a vector owned by the test body, so it must be set before a timer starts.
std::vector<TickType_t>* g_expiries;
void on_timer(TimerHandle_t) {
  sim::HostScope host;
  g_expiries->push_back(xTaskGetTickCount());
}
// Runs on the timer task, which outranks the test's task.
void pended(void* p, uint32_t v) { *static_cast<std::atomic<uint32_t>*>(p) = v; }
}  // namespace

TEST(Timers, OneShotPeriodicStopAndPendedCalls) {
  sim_test::run([] {
    std::vector<TickType_t> expiries;
    g_expiries = &expiries;
    static StaticTimer_t tb1, tb2;
    TickType_t t0 = xTaskGetTickCount();
    TimerHandle_t once = xTimerCreateStatic("once", 20, pdFALSE, nullptr, on_timer, &tb1);
    TimerHandle_t periodic = xTimerCreateStatic("periodic", 30, pdTRUE, nullptr, on_timer, &tb2);
    EXPECT_EQ(xTimerStart(once, 0), pdPASS);
    EXPECT_EQ(xTimerStart(periodic, 0), pdPASS);
    EXPECT_TRUE(xTimerIsTimerActive(periodic));
    vTaskDelay(100);
    EXPECT_EQ(xTimerStop(periodic, 0), pdPASS);
    // The stop is only a command to the timer task, but that task outranks this one and has
    // handled it by the time xTimerStop returns.
    EXPECT_FALSE(xTimerIsTimerActive(periodic));
    EXPECT_FALSE(xTimerIsTimerActive(once));
    // A periodic timer that was still running would add expiries at 120, 150 and 180 here.
    vTaskDelay(100);
    std::vector<TickType_t> rel;
    // The start tick is not fixed, so expiries are compared relative to t0: 20 from the one-shot,
    // then 30, 60 and 90.
    for (TickType_t e : expiries) rel.push_back(e - t0);
    EXPECT_EQ(rel, (std::vector<TickType_t>{20, 30, 60, 90}));

    static std::atomic<uint32_t> value{0};
    EXPECT_EQ(xTimerPendFunctionCall(pended, &value, 42, 0), pdPASS);
    EXPECT_EQ(value.load(), 42u);  // the timer task outranks us and ran at once
  });
}
