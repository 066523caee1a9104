// Semaphores and mutexes, built on queues.
#pragma once

#include "queue.h"

// Maps the semaphore and mutex calls onto queues, where the number of waiting messages is the
// semaphore's count and no data is copied. Recursive mutexes need their own take and give pair, as
// the plain pair does not track nested takes by the holder.
typedef QueueHandle_t SemaphoreHandle_t;

#define semGIVE_BLOCK_TIME ((TickType_t)0U)

// One slot of zero bytes: the queue is either empty or full, so NULL storage is enough.
#define xSemaphoreCreateBinaryStatic(buffer) \
  xQueueGenericCreateStatic((UBaseType_t)1, (UBaseType_t)0, NULL, (buffer), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buffer))
#define xSemaphoreCreateRecursiveMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buffer))
#define xSemaphoreCreateCountingStatic(max, initial, buffer) \
  xQueueCreateCountingSemaphoreStatic((max), (initial), (buffer))
#define vSemaphoreDelete(s) vQueueDelete((QueueHandle_t)(s))

#define xSemaphoreTake(s, ticks) xQueueSemaphoreTake((s), (ticks))
// With no block time, giving a semaphore that is already at its maximum fails at once instead of
// waiting.
#define xSemaphoreGive(s) xQueueGenericSend((QueueHandle_t)(s), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(m, ticks) xQueueTakeMutexRecursive((m), (ticks))
#define xSemaphoreGiveRecursive(m) xQueueGiveMutexRecursive((m))
#define xSemaphoreTakeFromISR(s, woken) xQueueReceiveFromISR((QueueHandle_t)(s), NULL, (woken))
#define xSemaphoreGiveFromISR(s, woken) xQueueGiveFromISR((QueueHandle_t)(s), (woken))
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((QueueHandle_t)(s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((QueueHandle_t)(s))
#define xSemaphoreGetMutexHolder(s) xQueueGetMutexHolder((s))
#define xSemaphoreGetMutexHolderFromISR(s) xQueueGetMutexHolderFromISR((s))
