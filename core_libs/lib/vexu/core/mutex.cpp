// VexuMutex over a statically created kernel mutex, normal or recursive. The
// kernel object records its kind, which chooses plain or recursive take and give.
#include "vexu/core/mutex.h"

#include "FreeRTOS.h"
#include "semphr.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/event_loop_link.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

// Gives threads a kernel mutex with status results and event loop notifications. Acquire and
// release ask the kernel object for its kind, make the matching plain or recursive call, and on
// success signal Out when taken and In when given back. Both refuse to run in interrupts, while
// the owner query works there too.
struct VexuMutex {
  StaticSemaphore_t container;  // its address is the kernel handle
  VexuEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(VexuMutex* instance) { return reinterpret_cast<SemaphoreHandle_t>(&instance->container); }

bool is_recursive(VexuMutex* instance) {
  return ucQueueGetQueueType(handle(instance)) == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

}  // namespace

VexuMutex* vexu_mutex_alloc(VexuMutexType type) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  // Without this test the choice below would quietly turn an unknown value such as 2 into a normal
  // mutex.
  if (type != VexuMutexTypeNormal && type != VexuMutexTypeRecursive) {
    vexu_crash(NULL);
  }
  // Zeroed memory leaves the link unattached, as the check in vexu_mutex_free expects.
  auto* instance = static_cast<VexuMutex*>(pvPortMalloc(sizeof(VexuMutex)));
  SemaphoreHandle_t created = type == VexuMutexTypeRecursive
                                  ? xSemaphoreCreateRecursiveMutexStatic(&instance->container)
                                  : xSemaphoreCreateMutexStatic(&instance->container);
  vexu_check(created == handle(instance));
  return instance;
}

void vexu_mutex_free(VexuMutex* instance) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(instance != NULL);
  vexu_check(instance->event_loop_link.item_in == NULL && instance->event_loop_link.item_out == NULL);
  // Deletion comes first because the kernel object lives inside the block released next.
  vSemaphoreDelete(handle(instance));
  vPortFree(instance);
}

VexuStatus vexu_mutex_acquire(VexuMutex* instance, uint32_t timeout) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    return VexuStatusErrorISR;
  }
  // A thread that already holds a recursive mutex succeeds at once and must release it as often as
  // it took it: two takes need two releases before another thread gets in.
  BaseType_t taken = is_recursive(instance) ? xSemaphoreTakeRecursive(handle(instance), timeout)
                                            : xSemaphoreTake(handle(instance), timeout);
  if (taken != pdTRUE) {
    return timeout != 0 ? VexuStatusErrorTimeout : VexuStatusErrorResource;
  }
  vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventOut);
  return VexuStatusOk;
}

VexuStatus vexu_mutex_release(VexuMutex* instance) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    return VexuStatusErrorISR;
  }
  // Only the holder may give the mutex back; the kernel would treat a give by
  // anybody else as a broken invariant rather than a refusal.
  if (xSemaphoreGetMutexHolder(handle(instance)) != xTaskGetCurrentTaskHandle()) {
    // A free mutex has a NULL holder, so releasing one ends here too. The comparison cannot go
    // stale for a real holder, since only that thread can give the mutex up.
    return VexuStatusErrorResource;
  }
  BaseType_t given =
      is_recursive(instance) ? xSemaphoreGiveRecursive(handle(instance)) : xSemaphoreGive(handle(instance));
  if (given != pdTRUE) {
    return VexuStatusErrorResource;
  }
  vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventIn);
  return VexuStatusOk;
}

VexuThreadId vexu_mutex_get_owner(VexuMutex* instance) {
  vexu_check(instance != NULL);
  // The result is a snapshot, but comparing it with the calling thread's own id is reliable, as
  // HubLock in pubsub.cpp does.
  TaskHandle_t holder = vexu_kernel_is_irq_or_masked() ? xSemaphoreGetMutexHolderFromISR(handle(instance))
                                                       : xSemaphoreGetMutexHolder(handle(instance));
  return holder;
}
