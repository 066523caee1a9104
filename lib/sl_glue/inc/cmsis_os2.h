// The CMSIS-RTOS2 API of the vendor SDKs, provided over the core runtime.
//
// The network-processor driver, NVM3, the mbedTLS glue and the security OSAL
// are written against this API. Every operation is an inline function that
// maps onto the core runtime, so it is compiled into the SDK code that calls
// it; only the thread trampoline vexu_cmsis_thread_callback is a function of
// its own. Only the operations these SDKs use are provided.
//
// Values pass through unchanged: osStatus_t equals VexuStatus, timeouts are
// ticks of 1 ms with osWaitForever equal to VexuWaitForever, the event-flag
// options and error codes equal VexuFlag, and a thread priority is the core
// priority number (0..31; osPriorityNone asks for the default, Normal).
//
// Identifiers are the core's objects: an event-flags id is a VexuEventFlag*, a
// mutex id a VexuMutex*, a semaphore id a VexuSemaphore*. The id osThreadNew
// returns is a wrapper record (the thread, its function and argument), while
// osThreadGetId and osMutexGetOwner answer the core's VexuThreadId; only the
// former may be passed to osThreadTerminate.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/check.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_flags.h"

VEXU_EXTERN_C_BEGIN

// ---- Common values ---------------------------------------------------------

typedef enum {
  osOK = 0,
  osError = -1,
  osErrorTimeout = -2,
  osErrorResource = -3,
  osErrorParameter = -4,
  osErrorNoMemory = -5,
  osErrorISR = -6,
  osStatusReserved = 0x7FFFFFFF,
} osStatus_t;

#define osWaitForever 0xFFFFFFFFu

#define osFlagsWaitAny 0x00000000u
#define osFlagsWaitAll 0x00000001u
#define osFlagsNoClear 0x00000002u
#define osFlagsError 0x80000000u
#define osFlagsErrorUnknown 0xFFFFFFFFu
#define osFlagsErrorTimeout 0xFFFFFFFEu
#define osFlagsErrorResource 0xFFFFFFFDu
#define osFlagsErrorParameter 0xFFFFFFFCu
#define osFlagsErrorISR 0xFFFFFFFAu

// Recursive-mutex bit of osMutexAttr_t.attr_bits; the other bits are accepted
// and have no effect (every core mutex inherits priority).
#define osMutexRecursive 0x00000001u
#define osMutexPrioInherit 0x00000002u
#define osMutexRobust 0x00000008u

typedef enum {
  osKernelInactive = 0,
  osKernelReady = 1,
  osKernelRunning = 2,
  osKernelLocked = 3,
  osKernelSuspended = 4,
  osKernelError = -1,
  osKernelReserved = 0x7FFFFFFF,
} osKernelState_t;

// Used as the core priority number as it is: only 0..31 are valid here, so
// the levels from osPriorityAboveNormal up do not exist on this system.
typedef enum {
  osPriorityNone = 0,
  osPriorityIdle = 1,
  osPriorityLow = 8,
  osPriorityLow1 = 9,
  osPriorityLow2 = 10,
  osPriorityLow3 = 11,
  osPriorityLow4 = 12,
  osPriorityLow5 = 13,
  osPriorityLow6 = 14,
  osPriorityLow7 = 15,
  osPriorityBelowNormal = 16,
  osPriorityBelowNormal1 = 17,
  osPriorityBelowNormal2 = 18,
  osPriorityBelowNormal3 = 19,
  osPriorityBelowNormal4 = 20,
  osPriorityBelowNormal5 = 21,
  osPriorityBelowNormal6 = 22,
  osPriorityBelowNormal7 = 23,
  osPriorityNormal = 24,
  osPriorityNormal1 = 25,
  osPriorityNormal2 = 26,
  osPriorityNormal3 = 27,
  osPriorityNormal4 = 28,
  osPriorityNormal5 = 29,
  osPriorityNormal6 = 30,
  osPriorityNormal7 = 31,
  osPriorityError = -1,
  osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

// ---- Identifiers and attributes ---------------------------------------------

typedef void* osThreadId_t;
typedef VexuEventFlag* osEventFlagsId_t;
typedef VexuMutex* osMutexId_t;
typedef VexuSemaphore* osSemaphoreId_t;

typedef void (*osThreadFunc_t)(void* argument);

// Of the thread attributes only name, stack_size and priority are used; a
// NULL attribute record, a stack size of 0 and osPriorityNone take the
// defaults (no name, VEXU_CMSIS_THREAD_DEFAULT_STACK_SIZE bytes, Normal).
typedef struct {
  const char* name;
  uint32_t attr_bits;
  void* cb_mem;
  uint32_t cb_size;
  void* stack_mem;
  uint32_t stack_size;  // bytes
  osPriority_t priority;
  uint32_t tz_module;
  uint32_t reserved;
} osThreadAttr_t;

typedef struct {
  const char* name;
  uint32_t attr_bits;
  void* cb_mem;
  uint32_t cb_size;
} osMutexAttr_t;

typedef struct {
  const char* name;
  uint32_t attr_bits;
  void* cb_mem;
  uint32_t cb_size;
} osSemaphoreAttr_t;

typedef struct {
  const char* name;
  uint32_t attr_bits;
  void* cb_mem;
  uint32_t cb_size;
} osEventFlagsAttr_t;

// ---- Threads ------------------------------------------------------------------

constexpr unsigned VEXU_CMSIS_THREAD_DEFAULT_STACK_SIZE = 1024u;
// Marks a live thread wrapper, so that an id that is not one (for example the
// caller's own id from osThreadGetId) stops the system instead of having a
// thread record joined and freed as a wrapper.
constexpr unsigned VEXU_CMSIS_THREAD_MAGIC = 0x434D5354u;

// The record behind the id that osThreadNew returns.
typedef struct {
  VexuThread* thread;
  osThreadFunc_t func;
  void* argument;
  uint32_t magic;  // VEXU_CMSIS_THREAD_MAGIC while the wrapper is live
} VexuCmsisThread;

// The body of every CMSIS thread: `context` is its VexuCmsisThread; calls the
// thread function with its argument and returns 0.
int32_t vexu_cmsis_thread_callback(void* context);

inline osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
  vexu_check(func != NULL);
  const char* name = NULL;
  uint32_t stack_size = VEXU_CMSIS_THREAD_DEFAULT_STACK_SIZE;
  VexuThreadPriority priority = VexuThreadPriorityNormal;
  if (attr != NULL) {
    name = attr->name;
    if (attr->stack_size != 0) {
      stack_size = attr->stack_size;
    }
    if (attr->priority != osPriorityNone) {
      vexu_check(attr->priority > osPriorityNone && attr->priority <= (osPriority_t)VexuThreadPriorityIsr);
      priority = (VexuThreadPriority)attr->priority;
    }
  }
  VexuCmsisThread* wrapper = (VexuCmsisThread*)pvPortMalloc(sizeof(VexuCmsisThread));
  wrapper->func = func;
  wrapper->argument = argument;
  wrapper->magic = VEXU_CMSIS_THREAD_MAGIC;
  // stack: threads from callers
  wrapper->thread = vexu_thread_alloc_ex(name, stack_size, vexu_cmsis_thread_callback, wrapper);
  vexu_thread_set_priority(wrapper->thread, priority);
  vexu_thread_start(wrapper->thread);
  return wrapper;
}

// Waits until the thread's function has returned, then frees the thread and
// the wrapper. The function must return for this to end.
inline osStatus_t osThreadTerminate(osThreadId_t thread_id) {
  VexuCmsisThread* wrapper = (VexuCmsisThread*)thread_id;
  vexu_check(wrapper != NULL);
  vexu_check(wrapper->magic == VEXU_CMSIS_THREAD_MAGIC);
  vexu_thread_join(wrapper->thread);
  vexu_thread_free(wrapper->thread);
  wrapper->magic = 0;
  vPortFree(wrapper);
  return osOK;
}

// The calling task's VexuThreadId (not the wrapper osThreadNew returned).
inline osThreadId_t osThreadGetId(void) { return vexu_thread_get_current_id(); }

inline osStatus_t osThreadYield(void) {
  vexu_thread_yield();
  return osOK;
}

inline osStatus_t osDelay(uint32_t ticks) {
  vexu_delay_tick(ticks);
  return osOK;
}

// ---- Kernel -------------------------------------------------------------------

inline uint32_t osKernelGetTickCount(void) { return vexu_get_tick(); }

// Running while the scheduler runs; Inactive otherwise (before it starts and
// while it is suspended, which the core does not tell apart here).
inline osKernelState_t osKernelGetState(void) { return vexu_kernel_is_running() ? osKernelRunning : osKernelInactive; }

// The previous lock state: 0 unlocked, 1 locked, negative before the start.
inline int32_t osKernelLock(void) { return vexu_kernel_lock(); }

inline int32_t osKernelRestoreLock(int32_t lock) { return vexu_kernel_restore_lock(lock); }

// ---- Event flags --------------------------------------------------------------

inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t* attr) {
  (void)attr;
  return vexu_event_flag_alloc();
}

inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) { return vexu_event_flag_set(ef_id, flags); }

inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
  return vexu_event_flag_clear(ef_id, flags);
}

inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options, uint32_t timeout) {
  return vexu_event_flag_wait(ef_id, flags, options, timeout);
}

inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
  vexu_event_flag_free(ef_id);
  return osOK;
}

// ---- Mutexes ------------------------------------------------------------------

inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
  const bool recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
  return vexu_mutex_alloc(recursive ? VexuMutexTypeRecursive : VexuMutexTypeNormal);
}

inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
  return (osStatus_t)vexu_mutex_acquire(mutex_id, timeout);
}

inline osStatus_t osMutexRelease(osMutexId_t mutex_id) { return (osStatus_t)vexu_mutex_release(mutex_id); }

inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) { return vexu_mutex_get_owner(mutex_id); }

inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
  vexu_mutex_free(mutex_id);
  return osOK;
}

// ---- Semaphores ---------------------------------------------------------------

inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count, const osSemaphoreAttr_t* attr) {
  (void)attr;
  return vexu_semaphore_alloc(max_count, initial_count);
}

inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
  return (osStatus_t)vexu_semaphore_acquire(semaphore_id, timeout);
}

inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
  return (osStatus_t)vexu_semaphore_release(semaphore_id);
}

inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
  vexu_semaphore_free(semaphore_id);
  return osOK;
}

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(osOK == (int)VexuStatusOk && osError == (int)VexuStatusError &&
                  osErrorTimeout == (int)VexuStatusErrorTimeout && osErrorResource == (int)VexuStatusErrorResource &&
                  osErrorParameter == (int)VexuStatusErrorParameter &&
                  osErrorNoMemory == (int)VexuStatusErrorNoMemory && osErrorISR == (int)VexuStatusErrorISR,
              "CMSIS status values are the core's");
static_assert(osWaitForever == VexuWaitForever, "wait-forever is the core's");
static_assert(osFlagsWaitAny == VexuFlagWaitAny && osFlagsWaitAll == VexuFlagWaitAll &&
                  osFlagsNoClear == VexuFlagNoClear && osFlagsError == VexuFlagError &&
                  osFlagsErrorUnknown == VexuFlagErrorUnknown && osFlagsErrorTimeout == VexuFlagErrorTimeout &&
                  osFlagsErrorResource == VexuFlagErrorResource && osFlagsErrorParameter == VexuFlagErrorParameter &&
                  osFlagsErrorISR == VexuFlagErrorISR,
              "CMSIS flag options and errors are the core's");
#endif
