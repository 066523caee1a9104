// Threads: a life cycle around one statically created kernel task whose control
// block is the thread record itself.
#include "vexu/core/thread.h"

#include <string.h>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu_hal/vexu_hal_memory.h"

VexuMessageQueue* vexu_thread_scrub_message_queue = NULL;

namespace {

// Task-local storage pointer that holds a task's VexuThread.
constexpr BaseType_t kThreadTlsIndex = 2;
// The finished threads that may wait for the scrubber without blocking.
constexpr uint32_t kScrubQueueLength = 8;
constexpr size_t kMaxStackSize = 262140;
// Ticks between two looks at the state of a thread being joined.
constexpr uint32_t kJoinPollTicks = 2;
// Time for the thread's last frees to land before its heap balance is read.
constexpr uint32_t kHeapBalanceDelayMs = 33;
constexpr const char* kLogTag = "VexuThread";

char* copy_text(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(pvPortMalloc(size));
  memcpy(copy, text, size);
  return copy;
}

void check_stopped(const VexuThread* thread) {
  vexu_check(thread != NULL);
  vexu_check(thread->state == VexuThreadStateStopped);
}

VexuThread* thread_of_task(TaskHandle_t task) {
  return static_cast<VexuThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadTlsIndex));
}

// The state is read by other threads without a lock (a join polls it until
// Stopped, then frees the record): it is stored with release and read there
// with acquire, so that whoever sees a state sees what came before it.
VexuThreadState load_state(const VexuThread* thread) { return __atomic_load_n(&thread->state, __ATOMIC_ACQUIRE); }

// Records the new state, then tells the state callback. The callback and its
// context are read first: once the state says Stopped the owner may free the
// record at any moment.
void set_state(VexuThread* thread, VexuThreadState state) {
  vexu_assert(thread != NULL);
  VexuThreadStateCallback callback = thread->state_callback;
  void* context = thread->state_context;
  __atomic_store_n(&thread->state, state, __ATOMIC_RELEASE);
  if (callback != nullptr) {
    // The thread that changes the state runs it: the starter, the thread
    // itself, the scrubber ("Init") once it has stopped.
    // stack: calls @thread-state
    callback(thread, state, context);
  }
}

void init_record(VexuThread* thread) {
  thread->output.buffer = vexu_string_alloc();
  thread->input.unread_buffer = vexu_string_alloc();

  VexuThread* creator = nullptr;
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
    thread->appid = copy_text("driver");
  } else {
    creator = vexu_thread_get_current();
    thread->appid = copy_text(creator != nullptr && creator->appid != nullptr ? creator->appid : "unknown");
  }

  thread->priority = VexuThreadPriorityNormal;

  switch (vexu_hal_memory_get_heap_track_mode()) {
    case VexuHalMemoryHeapTrackModeAll: thread->heap_trace_enabled = true; break;
    case VexuHalMemoryHeapTrackModeTree:
      thread->heap_trace_enabled = creator != nullptr && creator->heap_trace_enabled;
      break;
    default: thread->heap_trace_enabled = false; break;
  }
}

// A thread is traced only under a mode that traces: with the target's mode
// known at compile time, a target that never traces has no tracing calls here.
bool heap_traced(const VexuThread* thread) {
  const VexuHalMemoryHeapTrackMode mode = vexu_hal_memory_get_heap_track_mode();
  return (mode == VexuHalMemoryHeapTrackModeAll || mode == VexuHalMemoryHeapTrackModeTree) &&
         thread->heap_trace_enabled;
}

void report_heap_balance(VexuThread* thread) {
  vexu_delay_ms(kHeapBalanceDelayMs);
  thread->heap_size = memmgr_heap_get_thread_memory(thread);
  vexu_log_print_format(thread->heap_size != 0 ? VexuLogLevelError : VexuLogLevelInfo, kLogTag,
                        "%s allocation balance: %zu", thread->name != nullptr ? thread->name : "Thread",
                        thread->heap_size);
  memmgr_heap_disable_thread_trace(thread);
}

}  // namespace

VexuThread* vexu_thread_alloc(void) {
  auto* thread = static_cast<VexuThread*>(pvPortMalloc(sizeof(VexuThread)));
  init_record(thread);
  return thread;
}

VexuThread* vexu_thread_alloc_ex(const char* name, uint32_t stack_size, VexuThreadCallback callback, void* context) {
  // stack: threads from callers
  VexuThread* thread = vexu_thread_alloc();
  vexu_thread_set_name(thread, name);
  vexu_thread_set_stack_size(thread, stack_size);
  vexu_thread_set_callback(thread, callback);
  vexu_thread_set_context(thread, context);
  return thread;
}

VexuThread* vexu_thread_alloc_service(const char* name, uint32_t stack_size, VexuThreadCallback callback,
                                      void* context) {
  auto* thread = static_cast<VexuThread*>(memmgr_alloc_from_pool(sizeof(VexuThread)));
  // Pool memory is not necessarily cleared; the record must start zero-filled.
  memset(static_cast<void*>(thread), 0, sizeof(VexuThread));
  thread->stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(stack_size));
  init_record(thread);
  thread->stack_size = stack_size;
  thread->is_service = true;
  vexu_thread_set_name(thread, name);
  vexu_thread_set_callback(thread, callback);
  vexu_thread_set_context(thread, context);
  return thread;
}

void vexu_thread_set_name(VexuThread* thread, const char* name) {
  check_stopped(thread);
  vPortFree(thread->name);
  thread->name = copy_text(name);
}

void vexu_thread_set_appid(VexuThread* thread, const char* appid) {
  check_stopped(thread);
  vPortFree(thread->appid);
  thread->appid = copy_text(appid);
}

void vexu_thread_set_stack_size(VexuThread* thread, size_t stack_size) {
  check_stopped(thread);
  vexu_check(stack_size != 0);
  vexu_check(stack_size <= kMaxStackSize);
  vexu_check(stack_size % 4 == 0);
  vexu_check(!thread->is_service);
  vPortFree(thread->stack_buffer);
  thread->stack_buffer = static_cast<uint32_t*>(pvPortMalloc(stack_size));
  thread->stack_size = stack_size;
}

void vexu_thread_set_callback(VexuThread* thread, VexuThreadCallback callback) {
  check_stopped(thread);
  thread->callback = callback;
}

void vexu_thread_set_context(VexuThread* thread, void* context) {
  check_stopped(thread);
  thread->context = context;
}

void vexu_thread_set_priority(VexuThread* thread, VexuThreadPriority priority) {
  check_stopped(thread);
  vexu_check(priority <= VexuThreadPriorityIsr);
  thread->priority = priority;
}

void vexu_thread_set_state_callback(VexuThread* thread, VexuThreadStateCallback callback) {
  check_stopped(thread);
  thread->state_callback = callback;
}

void vexu_thread_set_signal_callback(VexuThread* thread, VexuThreadSignalCallback callback, void* context) {
  vexu_check(thread != NULL);
  vexu_check(thread->state == VexuThreadStateStopped || thread == vexu_thread_get_current());
  thread->signal_callback = callback;
  thread->signal_context = context;
}

VexuThreadSignalCallback vexu_thread_get_signal_callback(const VexuThread* thread) {
  vexu_check(thread != NULL);
  return thread->signal_callback;
}

void vexu_thread_start(VexuThread* thread) {
  vexu_check(thread != NULL);
  vexu_check(thread->callback != NULL);
  vexu_check(thread->state == VexuThreadStateStopped);
  vexu_check(thread->stack_size != 0);
  set_state(thread, VexuThreadStateStarting);
  TaskHandle_t task = xTaskCreateStatic(vexu_thread_body, thread->name, static_cast<uint32_t>(thread->stack_size / 4),
                                        thread, thread->priority, thread->stack_buffer, &thread->container);
  vexu_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

bool vexu_thread_join(VexuThread* thread) {
  vexu_check(thread != NULL);
  vexu_check(!thread->is_service);
  vexu_check(thread != vexu_thread_get_current());
  while (load_state(thread) != VexuThreadStateStopped) {
    vexu_delay_tick(kJoinPollTicks);
  }
  return true;
}

void vexu_thread_free(VexuThread* thread) {
  vexu_check(thread != NULL);
  vexu_check(!thread->is_service);
  vexu_check(thread->state == VexuThreadStateStopped);
  vPortFree(thread->name);
  vPortFree(thread->appid);
  vPortFree(thread->stack_buffer);
  vexu_string_free(thread->output.buffer);
  vexu_string_free(thread->input.unread_buffer);
  vPortFree(thread);
}

VexuThreadState vexu_thread_get_state(VexuThread* thread) {
  vexu_check(thread != NULL);
  return load_state(thread);
}

void vexu_thread_init(void) {
  vexu_thread_scrub_message_queue = vexu_message_queue_alloc(kScrubQueueLength, sizeof(VexuThread*));
}

void vexu_thread_scrub(void) {
  for (;;) {
    VexuThread* thread = nullptr;
    vexu_check(vexu_message_queue_get(vexu_thread_scrub_message_queue, &thread, VexuWaitForever) == VexuStatusOk);
    auto task = reinterpret_cast<TaskHandle_t>(thread);
    // The control block and the stack are the record's own memory: they stay.
    vTaskDelete(task);
    vexu_check(thread_of_task(task) == thread);
    vTaskSetThreadLocalStoragePointer(task, kThreadTlsIndex, nullptr);
    // The owner may free the thread from here on: nothing touches it after this.
    set_state(thread, VexuThreadStateStopped);
  }
}

void vexu_thread_catch(void) { vexu_crash("You are doing it wrong"); }

void vexu_thread_body(void* argument) {
  auto* thread = static_cast<VexuThread*>(argument);
  vexu_check(thread != NULL);
  vexu_check(thread_of_task(nullptr) == nullptr);
  vTaskSetThreadLocalStoragePointer(nullptr, kThreadTlsIndex, thread);

  vexu_check(thread->state == VexuThreadStateStarting);
  set_state(thread, VexuThreadStateRunning);

  if (heap_traced(thread)) {
    memmgr_heap_enable_thread_trace(thread);
  }
  // stack: calls @thread
  thread->ret = thread->callback(thread->context);
  if (thread->is_service) {
    vexu_crash("Service threads MUST NOT return");
  }
  if (heap_traced(thread)) {
    report_heap_balance(thread);
  }

  vexu_check(thread->state == VexuThreadStateRunning);
  vexu_thread_stdout_flush();
  set_state(thread, VexuThreadStateStopping);

  // Park on the scrub queue; the scrubber deletes this task.
  vexu_check(vexu_message_queue_put(vexu_thread_scrub_message_queue, &thread, VexuWaitForever) == VexuStatusOk);
  vTaskSuspend(nullptr);
  vexu_thread_catch();
}

VexuThreadId vexu_thread_get_id(VexuThread* thread) {
  vexu_check(thread != NULL);
  return thread;
}

VexuThreadId vexu_thread_get_current_id(void) { return xTaskGetCurrentTaskHandle(); }

VexuThread* vexu_thread_get_current(void) {
  if (xTaskGetCurrentTaskHandle() == nullptr) {
    return nullptr;
  }
  return thread_of_task(nullptr);
}

const char* vexu_thread_get_appid(VexuThreadId thread_id) {
  // Only an interrupt has no thread: masked thread code still has its own.
  if (__get_IPSR() != 0 || thread_id == NULL) {
    return "system";
  }
  VexuThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
  if (thread == nullptr) {
    return "system";
  }
  return thread->appid;
}

uint32_t vexu_thread_get_stack_space(VexuThreadId thread_id) {
  if (__get_IPSR() != 0 || thread_id == NULL) {
    return 0;
  }
  return static_cast<uint32_t>(uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * 4);
}

void vexu_thread_suspend(VexuThreadId thread_id) {
  vexu_check(thread_id != NULL);
  vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

void vexu_thread_yield(void) {
  vexu_check(__get_IPSR() == 0);
  hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  __DSB();
  __ISB();
}
