// Kernel base definitions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"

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
// thread's record on the firmware heap.
typedef struct xSTATIC_TCB {
  void* pvDummy[34];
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
