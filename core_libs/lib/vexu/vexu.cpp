// Start-up of the core runtime and the hooks the kernel calls.

#include "vexu/vexu.h"

#include "FreeRTOS.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"

namespace {

// The kernel's own tasks get a 2048-byte stack each, reported in words.
constexpr uint32_t kKernelTaskStackBytes = 2048;

void check_before_start() {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void kernel_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_size) {
  *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
  *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackBytes));
  *stack_size = kKernelTaskStackBytes / sizeof(StackType_t);
}

}  // namespace

extern "C" {

void vexu_init(void) {
  check_before_start();
  vexu_thread_init();
  vexu_log_init();
  vexu_record_init();
}

void vexu_run(void) {
  check_before_start();
  vTaskStartScheduler();
}

void vexu_background(void) {
  vexu_thread_scrub();
  // The scrubber never returns.
  vexu_crash(nullptr);
}

void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize) {
  kernel_task_memory(ppxIdleTaskTCBBuffer, ppxIdleTaskStackBuffer, pulIdleTaskStackSize);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize) {
  kernel_task_memory(ppxTimerTaskTCBBuffer, ppxTimerTaskStackBuffer, pulTimerTaskStackSize);
}

// Every failed kernel assertion ends here.
void vAssertCalled(const char* file, int line) {
  (void)file;
  (void)line;
  vexu_crash("FreeRTOS Assert");
}

}  // extern "C"
