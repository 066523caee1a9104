// Software timers and pended calls, run by the timer task "TimersSrv".
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_internal.h"
#include "queue.h"
#include "timers.h"

namespace kernel {
namespace {

// Marks a live timer: set on creation and cleared by the delete command.
constexpr uint32_t kTimerMagic = 0x7133E500u;
constexpr BaseType_t kCommandPendCall = -1;

// Lives in the caller's StaticTimer_t. Only the name pointer is kept, so the string must outlive
// the timer.
struct Timer {
  uint32_t magic;
  const char* name;
  TickType_t period;
  void* id;
  TimerCallbackFunction_t callback;
  uint8_t active;
  uint8_t auto_reload;
  uint64_t expiry;  // tick count extended by its overflow count
  Timer* next;      // active timers, by expiry
};
static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t too small for the timer");

// Copied by value through the queue; id decides which union member is valid.
struct Command {
  BaseType_t id;
  union {
    struct {
      Timer* timer;
      TickType_t value;
    } timer;
    struct {
      PendedFunction_t fn;
      void* p1;
      uint32_t p2;
    } call;
  };
};

QueueHandle_t command_queue = nullptr;
StaticQueue_t command_queue_buffer;
Command command_storage[configTIMER_QUEUE_LENGTH];
TaskHandle_t daemon = nullptr;
// Changed only by the timer task's functions, so it needs no lock; other tasks act on it through
// commands.
Timer* active_timers = nullptr;

Timer* timer_of(TimerHandle_t handle) {
  auto* t = reinterpret_cast<Timer*>(handle);
  configASSERT(t != nullptr && t->magic == kTimerMagic);
  return t;
}

// The signed overflow count is made unsigned before widening, so it cannot sign-extend. One
// overflow and tick 5 give 0x100000005.
uint64_t now64() { return (static_cast<uint64_t>(static_cast<uint32_t>(overflow_count())) << 32) | tick_count(); }

// A 32-bit tick from the past (when a command was issued) as an extended tick.
uint64_t extend(TickType_t tick) {
  uint64_t now = now64();
  // Subtracts the command's age, which comes out right across a wrap if it is less than a full
  // round: at 0x100000005, tick 0xFFFFFFFE is 7 ticks old and becomes 0xFFFFFFFE.
  return now - static_cast<TickType_t>(static_cast<TickType_t>(now) - tick);
}

void unlink(Timer* t) {
  for (Timer** p = &active_timers; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  t->next = nullptr;
}

void insert(Timer* t, uint64_t expiry) {
  // Restarting an active timer must not link it twice. Timers with equal expiry keep the order in
  // which they were inserted.
  unlink(t);
  t->expiry = expiry;
  t->active = 1;
  Timer** p = &active_timers;
  while (*p && (*p)->expiry <= expiry) p = &(*p)->next;
  t->next = *p;
  *p = t;
}

void process_expired() {
  for (;;) {
    uint64_t now = now64();
    Timer* t = active_timers;
    if (t == nullptr || t->expiry > now) return;
    active_timers = t->next;
    t->next = nullptr;
    if (t->auto_reload) {
      // Counts from the previous expiry, not from now, so the period does not drift and missed
      // periods are made up. With period 10, expiry 100 and now 125, the callback runs for 100,
      // 110 and 120, and 130 is next.
      insert(t, t->expiry + t->period);
    } else {
      t->active = 0;
    }
    // Called after the list is updated, so a one-shot timer already reads as inactive in its own
    // callback.
    t->callback(reinterpret_cast<TimerHandle_t>(t));
  }
}

void process_command(const Command& c) {
  if (c.id == kCommandPendCall) {
    c.call.fn(c.call.p1, c.call.p2);
    return;
  }
  Timer* t = c.timer.timer;
  // Drops commands that were still queued behind the timer's deletion.
  if (t->magic != kTimerMagic) return;
  switch (c.id) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_START_FROM_ISR:
    case tmrCOMMAND_RESET:
    // Counts from the tick given with the command, not from when it is handled: issued at 100 with
    // period 10 and handled at 104, the timer expires at 110. A changed period below counts from
    // now.
    case tmrCOMMAND_RESET_FROM_ISR: insert(t, extend(c.timer.value) + t->period); break;
    case tmrCOMMAND_STOP:
    case tmrCOMMAND_STOP_FROM_ISR:
      unlink(t);
      t->active = 0;
      break;
    case tmrCOMMAND_CHANGE_PERIOD:
    case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
      configASSERT(c.timer.value > 0);
      t->period = c.timer.value;
      insert(t, now64() + t->period);
      break;
    case tmrCOMMAND_DELETE:
      unlink(t);
      t->active = 0;
      t->magic = 0;
      break;
    default: break;
  }
}

void daemon_task(void*) {
  for (;;) {
    process_expired();
    TickType_t wait = portMAX_DELAY;
    if (active_timers) {
      uint64_t now = now64();
      uint64_t due = active_timers->expiry;
      // Capped below portMAX_DELAY, which would mean waiting without a timeout. An early wake-up
      // is harmless, as the loop computes the wait again.
      wait = due <= now ? 0 : static_cast<TickType_t>(std::min<uint64_t>(due - now, portMAX_DELAY - 1));
    }
    Command c;
    if (xQueueReceive(command_queue, &c, wait) == pdPASS) {
      // Timers that came due during the wait fire before the command can stop or move them.
      process_expired();
      process_command(c);
      while (xQueueReceive(command_queue, &c, 0) == pdPASS) process_command(c);
    }
  }
}

}  // namespace

// Callable repeatedly, so commands can be queued before the timer task exists; whichever entry
// point comes first creates the queue.
void timers_init() {
  if (command_queue == nullptr) {
    command_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command),
                                       reinterpret_cast<uint8_t*>(command_storage), &command_queue_buffer);
  }
}

}  // namespace kernel

using namespace kernel;

extern "C" {

BaseType_t xTimerCreateTimerTask(void) {
  timers_init();
  StaticTask_t* tcb = nullptr;
  StackType_t* stack = nullptr;
  uint32_t depth = 0;
  vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
  kernel::daemon = xTaskCreateStatic(daemon_task, "TimersSrv", depth, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
  return kernel::daemon != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
  enter();
  configASSERT(period > 0);
  configASSERT(buffer != nullptr && callback != nullptr);
  timers_init();
  // The new timer is inactive and on no list until a start, reset or period change is processed.
  auto* t = new (buffer) Timer();
  t->magic = kTimerMagic;
  t->name = name;
  t->period = period;
  t->id = id;
  t->callback = callback;
  t->auto_reload = auto_reload ? 1 : 0;
  return reinterpret_cast<TimerHandle_t>(t);
}

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t handle, BaseType_t command, TickType_t value, BaseType_t*,
                                        TickType_t wait) {
  timer_of(handle);
  timers_init();
  Command c{};
  c.id = command;
  c.timer.timer = reinterpret_cast<Timer*>(handle);
  c.timer.value = value;
  // Blocking is fatal unless the scheduler is running and not suspended, so the send must not
  // wait.
  if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) wait = 0;
  return xQueueSendToBack(command_queue, &c, wait);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t handle, BaseType_t command, TickType_t value, BaseType_t* woken,
                                       TickType_t) {
  timer_of(handle);
  timers_init();
  Command c{};
  c.id = command;
  c.timer.timer = reinterpret_cast<Timer*>(handle);
  c.timer.value = value;
  return xQueueSendToBackFromISR(command_queue, &c, woken);
}

// Reflects processed commands only: a start that is still queued does not show yet.
BaseType_t xTimerIsTimerActive(TimerHandle_t handle) { return timer_of(handle)->active ? pdTRUE : pdFALSE; }
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return kernel::daemon; }

// Runs fn in the timer task, in queue order with the timer commands. p1 is passed as a bare
// pointer, so what it points to must last until then.
BaseType_t xTimerPendFunctionCall(PendedFunction_t fn, void* p1, uint32_t p2, TickType_t wait) {
  timers_init();
  configASSERT(xTaskGetSchedulerState() == taskSCHEDULER_RUNNING);
  Command c{};
  c.id = kCommandPendCall;
  c.call.fn = fn;
  c.call.p1 = p1;
  c.call.p2 = p2;
  return xQueueSendToBack(command_queue, &c, wait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t fn, void* p1, uint32_t p2, BaseType_t* woken) {
  timers_init();
  Command c{};
  c.id = kCommandPendCall;
  c.call.fn = fn;
  c.call.p1 = p1;
  c.call.p2 = p2;
  return xQueueSendToBackFromISR(command_queue, &c, woken);
}

}  // extern "C"
