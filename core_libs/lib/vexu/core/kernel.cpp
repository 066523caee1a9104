// Kernel state, lock, tick, delays and critical sections.

#include "vexu/core/kernel.h"

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_cortex.h"

namespace {

bool in_exception() { return __get_IPSR() != 0; }

void check_thread_context() { vexu_check(!vexu_kernel_is_irq_or_masked()); }

}  // namespace

bool vexu_kernel_is_irq_or_masked(void) {
  if (in_exception()) {
    return true;
  }
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
    return false;
  }
  return __get_PRIMASK() != 0;
}

bool vexu_kernel_is_running(void) { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

int32_t vexu_kernel_lock(void) {
  check_thread_context();
  switch (xTaskGetSchedulerState()) {
    case taskSCHEDULER_SUSPENDED: return 1;
    case taskSCHEDULER_RUNNING: vTaskSuspendAll(); return 0;
    default: return -1;
  }
}

int32_t vexu_kernel_restore_lock(int32_t lock) {
  check_thread_context();
  const BaseType_t state = xTaskGetSchedulerState();
  if (state != taskSCHEDULER_SUSPENDED && state != taskSCHEDULER_RUNNING) {
    return -1;
  }
  if (lock == 1) {
    // Only add a suspension level when there is none: a nested
    // lock()/restore_lock() pair got 1 back from lock() without a level of its
    // own, and must not leave one behind.
    if (state == taskSCHEDULER_RUNNING) {
      vTaskSuspendAll();
    }
    return 1;
  }
  if (lock == 0) {
    if (xTaskResumeAll() != pdFALSE) {
      return 0;
    }
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
  }
  return -1;
}

uint32_t vexu_kernel_get_tick_frequency(void) { return configTICK_RATE_HZ; }

uint32_t vexu_get_tick(void) {
  if (vexu_kernel_is_irq_or_masked()) {
    return xTaskGetTickCountFromISR();
  }
  return xTaskGetTickCount();
}

uint32_t vexu_ms_to_ticks(uint32_t milliseconds) { return milliseconds; }

void vexu_delay_tick(uint32_t ticks) {
  check_thread_context();
  vexu_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
  if (ticks == 0) {
    hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
    __DSB();
    __ISB();
    return;
  }
  vTaskDelay(ticks);
}

void vexu_delay_ms(uint32_t milliseconds) {
  if (in_exception() || __get_PRIMASK() != 0 || !vexu_kernel_is_running()) {
    // Cannot block here: spin, one millisecond at a time so that any count
    // fits the cycle counter.
    for (uint32_t i = 0; i < milliseconds; i++) {
      vexu_delay_us(1000);
    }
    return;
  }
  uint32_t ticks = milliseconds;
  if (milliseconds >= 1 && milliseconds <= 0xFFFFFFFDu) {
    // The current tick is already partly over: one more makes the wait at
    // least as long as asked.
    ticks = milliseconds + 1;
  }
  vexu_delay_tick(ticks);
}

void vexu_delay_us(uint32_t microseconds) { vexu_hal_cortex_delay_us(microseconds); }

VEXU_RAMFUNC __VexuCriticalInfo __vexu_critical_enter(void) {
  __VexuCriticalInfo info = {0, false, false};
  info.from_isr = (__get_IPSR() != 0) || (__get_PRIMASK() != 0);
  info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
  if (info.from_isr) {
    info.isrm = __get_BASEPRI();
    // Raise only: a BASEPRI that already masks more stays as it is.
    if (info.isrm == 0 || info.isrm > configMAX_SYSCALL_INTERRUPT_PRIORITY) {
      __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    }
    __ISB();
    __DSB();
  } else if (info.kernel_running) {
    vPortEnterCritical();
  } else {
    __disable_irq();
  }
  return info;
}

VEXU_RAMFUNC void __vexu_critical_exit(__VexuCriticalInfo info) {
  if (info.from_isr) {
    __set_BASEPRI(info.isrm);
  } else if (info.kernel_running) {
    vPortExitCritical();
  } else {
    __enable_irq();
  }
}
