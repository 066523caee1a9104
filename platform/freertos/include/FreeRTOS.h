// Kernel base definitions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"

// The settings this kernel reads; each must be given by FreeRTOSConfig.h.
#ifndef configCPU_CLOCK_HZ
#error "FreeRTOSConfig.h must define configCPU_CLOCK_HZ (the core clock, for the tick)"
#endif
#ifndef configTICK_RATE_HZ
#error "FreeRTOSConfig.h must define configTICK_RATE_HZ"
#endif
#ifndef configMAX_PRIORITIES
#error "FreeRTOSConfig.h must define configMAX_PRIORITIES"
#endif
#ifndef configMAX_TASK_NAME_LEN
#error "FreeRTOSConfig.h must define configMAX_TASK_NAME_LEN"
#endif
#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#error "FreeRTOSConfig.h must define configTASK_NOTIFICATION_ARRAY_ENTRIES"
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#error "FreeRTOSConfig.h must define configNUM_THREAD_LOCAL_STORAGE_POINTERS"
#endif
#ifndef configRUN_TIME_COUNTER_TYPE
#error "FreeRTOSConfig.h must define configRUN_TIME_COUNTER_TYPE"
#endif
#ifndef configTIMER_TASK_PRIORITY
#error "FreeRTOSConfig.h must define configTIMER_TASK_PRIORITY"
#endif
#ifndef configTIMER_QUEUE_LENGTH
#error "FreeRTOSConfig.h must define configTIMER_QUEUE_LENGTH"
#endif
#ifndef configKERNEL_INTERRUPT_PRIORITY
#error "FreeRTOSConfig.h must define configKERNEL_INTERRUPT_PRIORITY (SysTick's and PendSV's)"
#endif
#ifndef configMAX_SYSCALL_INTERRUPT_PRIORITY
#error "FreeRTOSConfig.h must define configMAX_SYSCALL_INTERRUPT_PRIORITY (the BASEPRI of a critical section)"
#endif
#ifndef configASSERT
#error "FreeRTOSConfig.h must define configASSERT"
#endif
#ifndef configTASK_RETURN_ADDRESS
#error "FreeRTOSConfig.h must define configTASK_RETURN_ADDRESS (where a returning task function goes)"
#endif
// What this kernel always does; a configuration may only say so.
#if !defined(configUSE_PREEMPTION) || configUSE_PREEMPTION != 1
#error "this kernel always preempts: configUSE_PREEMPTION must be 1"
#endif
#if !defined(configUSE_TIME_SLICING) || configUSE_TIME_SLICING != 1
#error "this kernel always slices time among equal priorities: configUSE_TIME_SLICING must be 1"
#endif
#if !defined(configSUPPORT_STATIC_ALLOCATION) || configSUPPORT_STATIC_ALLOCATION != 1
#error "this kernel creates objects in storage the caller gives: configSUPPORT_STATIC_ALLOCATION must be 1"
#endif
#if !defined(configSUPPORT_DYNAMIC_ALLOCATION) || configSUPPORT_DYNAMIC_ALLOCATION != 0
#error "this kernel has no dynamic creation: configSUPPORT_DYNAMIC_ALLOCATION must be 0"
#endif
#if !defined(configGENERATE_RUN_TIME_STATS) || configGENERATE_RUN_TIME_STATS != 1
#error "this kernel always counts run time: configGENERATE_RUN_TIME_STATS must be 1"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)

#define pdMS_TO_TICKS(xTimeInMs) \
  ((TickType_t)(((TickType_t)(xTimeInMs) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#define pdTICKS_TO_MS(xTimeInTicks) \
  ((TickType_t)(((TickType_t)(xTimeInTicks) * (TickType_t)1000U) / (TickType_t)configTICK_RATE_HZ))

// Storage for statically created kernel objects. The layout is the kernel's
// own; the handle of an object is the address of its storage. Each is as
// large as the kernel's record needs and no larger: a task's lives in its
// thread's record on the firmware heap. The task's follows its record field
// by field, so that it has the record's size in a 32-bit build (the chip's)
// as in a 64-bit one.
typedef struct xSTATIC_TCB {
  uint32_t ulDummy1;
  void* pvDummy2[2][5];  // two list items: a value and four links each
  UBaseType_t uxDummy3[3];
  void* pvDummy4[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
  uint32_t ulDummy5[configTASK_NOTIFICATION_ARRAY_ENTRIES];
  uint8_t ucDummy6[configTASK_NOTIFICATION_ARRAY_ENTRIES + 1];
  char cDummy7[configMAX_TASK_NAME_LEN];
  void* pvDummy8;
  uint32_t ulDummy9;
  void* pvDummy10[2];
  configRUN_TIME_COUNTER_TYPE ulDummy11;
  UBaseType_t uxDummy12;
  void* pvDummy13;
  uint32_t ulDummy14;
  uint8_t ucDummy15[3];
  uint32_t ulDummy16;
  void* pvDummy17;
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
  void* pvDummy[24];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
  void* pvDummy[10];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
  void* pvDummy[20];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
  void* pvDummy[14];
} StaticTimer_t;

// The heap's trace hooks, called inside its suspended section after a block
// is handed out and before one is taken back, with the block's address and
// its size (header included). A kernel configuration may define them; here
// they report to the simulation's heap census (sim/heap_trace.h).
void vPortHeapTraceMalloc(void* pvAddress, size_t uiSize);
void vPortHeapTraceFree(void* pvAddress, size_t uiSize);
#ifndef traceMALLOC
#define traceMALLOC(pvAddress, uiSize) vPortHeapTraceMalloc((pvAddress), (uiSize))
#endif
#ifndef traceFREE
#define traceFREE(pvAddress, uiSize) vPortHeapTraceFree((pvAddress), (uiSize))
#endif

#ifdef __cplusplus
}
#endif
