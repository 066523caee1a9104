// Kernel configuration of the application core.
#pragma once

#include <stdint.h>

#include "core_cm4.h"

#ifdef __cplusplus
extern "C" {
#endif
extern uint32_t SystemCoreClock;
// A failed kernel assertion: the system stops there.
void vAssertCalled(const char* file, int line) __attribute__((noreturn));
void vexu_thread_catch(void);
#ifdef __cplusplus
}
#endif

// The kernel here always preempts and slices time among equal priorities,
// allocates every object statically and keeps run-time counts: FreeRTOS.h
// refuses other values of these settings. Its counter is the processor's
// cycle counter, read by the port. Every API function is present: there is
// no INCLUDE_ setting.
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configGENERATE_RUN_TIME_STATS 1
#define configRUN_TIME_COUNTER_TYPE uint32_t

#define configCPU_CLOCK_HZ (SystemCoreClock)
#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32
#define configMAX_TASK_NAME_LEN 32
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3

// The timer task "TimersSrv"; its stack, like the idle task's, is the one the
// runtime hands over (vApplicationGetTimerTaskMemory).
#define configTIMER_TASK_PRIORITY 30
#define configTIMER_QUEUE_LENGTH 32

// The core's priority bits; the kernel's own interrupts (SysTick, PendSV) run
// at 15 and kernel critical sections mask priorities 5 to 63 (BASEPRI 0x14).
#define configPRIO_BITS __NVIC_PRIO_BITS
#define configKERNEL_INTERRUPT_PRIORITY (15u << (8u - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5u << (8u - configPRIO_BITS))

#define configASSERT(x)                  \
  do {                                   \
    if ((x) == 0) {                      \
      vAssertCalled(__FILE__, __LINE__); \
    }                                    \
  } while (0)

// A task function that returns lands here.
#define configTASK_RETURN_ADDRESS vexu_thread_catch
