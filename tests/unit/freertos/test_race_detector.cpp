// The race detector's view of the firmware (the ThreadSanitizer build only):
// two tasks, or a task and an interrupt, that update a plain int with
// nothing ordering them are reported; a critical section, a queue or
// scheduler suspension around the update keeps the detector quiet.
//
// Each case runs in a child process (a death test): the detector's report,
// or its silence, is what the child writes to stderr and how it exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "queue.h"
#include "test_support.h"

namespace {

constexpr int kRounds = 20;
// The detector's exit code once it has reported (TSAN_OPTIONS exitcode).
constexpr int kReportedExitCode = 66;
constexpr unsigned kIrq = 7;

enum class Order { Nothing, CriticalSection, Queue, Suspension, InterruptNothing, InterruptCriticalSection };

Order g_order;
int g_counter;  // the plain int every updater reads and writes back
QueueHandle_t g_token;
QueueHandle_t g_done;

// One update: read, wait a tick (or let the interrupt in), write back one more.
void update() {
  switch (g_order) {
    case Order::Nothing: {
      const int v = g_counter;
      vTaskDelay(1);
      g_counter = v + 1;
      break;
    }
    case Order::CriticalSection:
      taskENTER_CRITICAL();
      g_counter = g_counter + 1;
      taskEXIT_CRITICAL();
      vTaskDelay(1);
      break;
    case Order::Queue: {
      uint8_t token;
      xQueueReceive(g_token, &token, portMAX_DELAY);
      const int v = g_counter;
      vTaskDelay(1);
      g_counter = v + 1;
      xQueueSend(g_token, &token, 0);
      break;
    }
    case Order::Suspension: {
      vTaskSuspendAll();
      const int v = g_counter;
      g_counter = v + 1;
      xTaskResumeAll();
      vTaskDelay(1);
      break;
    }
    case Order::InterruptNothing: {
      const int v = g_counter;
      NVIC_SetPendingIRQ(kIrq);
      g_counter = v + 1;
      break;
    }
    case Order::InterruptCriticalSection:
      NVIC_SetPendingIRQ(kIrq);
      taskENTER_CRITICAL();
      g_counter = g_counter + 1;
      taskEXIT_CRITICAL();
      break;
  }
}

void interrupt_update() { g_counter = g_counter + 1; }

bool with_interrupt(Order order) {
  return order == Order::InterruptNothing || order == Order::InterruptCriticalSection;
}

// Two updaters of equal priority (the second is the interrupt in the
// interrupt cases), kRounds updates each; the count reaches stderr when the
// detector has let the run finish.
void run_updaters(Order order) {
  g_order = order;
  sim_test::run_here([] {
    static StaticQueue_t token_queue, done_queue;
    static uint8_t token_storage[1], done_storage[2];
    g_token = xQueueCreateStatic(1, 1, token_storage, &token_queue);
    g_done = xQueueCreateStatic(2, 1, done_storage, &done_queue);
    const uint8_t token = 0;
    xQueueSend(g_token, &token, 0);
    const int updaters = with_interrupt(g_order) ? 1 : 2;
    if (with_interrupt(g_order)) kt::install_irq(kIrq, interrupt_update, 12);
    for (int i = 0; i < updaters; ++i) {
      sim_test::create_task(
          [] {
            for (int r = 0; r < kRounds; ++r) update();
            const uint8_t done = 1;
            xQueueSend(g_done, &done, portMAX_DELAY);
            vTaskSuspend(nullptr);
          },
          i == 0 ? "UpdaterA" : "UpdaterB", 5);
    }
    for (int i = 0; i < updaters; ++i) {
      uint8_t done;
      xQueueReceive(g_done, &done, portMAX_DELAY);
    }
    fprintf(stderr, "counter %d of %d\n", g_counter, 2 * kRounds);
  });
  std::exit(0);
}

struct Case {
  const char* name;
  Order order;
  bool reported;
};

TEST(RaceDetector, SeesUpdatesThatNothingOrdersAndOnlyThose) {
  const Case cases[] = {
      {"two tasks, nothing in between", Order::Nothing, true},
      {"two tasks, a critical section", Order::CriticalSection, false},
      {"two tasks, a token in a queue", Order::Queue, false},
      {"two tasks, scheduler suspension", Order::Suspension, false},
      {"a task and an interrupt, nothing in between", Order::InterruptNothing, true},
      {"a task and an interrupt, a critical section", Order::InterruptCriticalSection, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reported) {
      EXPECT_EXIT(run_updaters(c.order), testing::ExitedWithCode(kReportedExitCode),
                  "WARNING: ThreadSanitizer: data race.*g_counter");
    } else {
      EXPECT_EXIT(run_updaters(c.order), testing::ExitedWithCode(0), "counter 40 of 40");
    }
  }
}

}  // namespace
