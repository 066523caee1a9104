// VexuSemaphore over a statically created kernel semaphore: binary for a
// maximum count of 1, counting otherwise.
#include "vexu/core/semaphore.h"

#include "FreeRTOS.h"
#include "semphr.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

// Wraps a kernel semaphore in a record that event loops can also follow. Taking and giving each
// pick the kernel's ISR form in an interrupt or with interrupts masked, and the task form
// otherwise. A success then tells the link: a take raises Out because space appeared, a give
// raises In because a unit did. The contract gives a loop that link and the present readiness,
// which comes from the same count and space calls that other callers use. Freeing requires that no
// loop is still linked.
struct VexuSemaphore {
  StaticSemaphore_t container;  // its address is the kernel handle
  VexuEventLoopLink event_loop_link;
  uint32_t max_count;
};

namespace {

SemaphoreHandle_t handle(VexuSemaphore* instance) { return reinterpret_cast<SemaphoreHandle_t>(&instance->container); }

VexuEventLoopLink* get_link(VexuEventLoopObject* object) {
  vexu_assert(object != NULL);
  return &reinterpret_cast<VexuSemaphore*>(object)->event_loop_link;
}

// With max_count 3, a count of 1 makes both events ready; at count 3 only In is ready, at count 0
// only Out.
bool get_level(VexuEventLoopObject* object, VexuEventLoopEvent event) {
  auto* instance = reinterpret_cast<VexuSemaphore*>(object);
  switch (event) {
    case VexuEventLoopEventIn: return vexu_semaphore_get_count(instance) != 0;
    case VexuEventLoopEventOut: return vexu_semaphore_get_space(instance) != 0;
    default: vexu_crash(NULL);
  }
}

}  // namespace

// stack: @event-loop-contract += get_link, get_level
const VexuEventLoopContract vexu_semaphore_event_loop_contract = {get_link, get_level};

VexuSemaphore* vexu_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(max_count != 0);
  vexu_check(initial_count <= max_count);
  // The heap returns zero-filled blocks, so event_loop_link starts without items and needs no
  // setup here.
  auto* instance = static_cast<VexuSemaphore*>(pvPortMalloc(sizeof(VexuSemaphore)));
  instance->max_count = max_count;
  if (max_count == 1) {
    vexu_check(xSemaphoreCreateBinaryStatic(&instance->container) == handle(instance));
    // The kernel creates a binary semaphore empty, so an initial count of 1 takes one give; the
    // counting form receives its initial count directly.
    if (initial_count == 1) {
      vexu_check(xSemaphoreGive(handle(instance)) == pdTRUE);
    }
  } else {
    vexu_check(xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container) == handle(instance));
  }
  return instance;
}

void vexu_semaphore_free(VexuSemaphore* instance) {
  vexu_check(instance != NULL);
  vexu_check(!vexu_kernel_is_irq_or_masked());
  // A loop that is still linked would be left following a record that no longer exists.
  vexu_check(instance->event_loop_link.item_in == NULL && instance->event_loop_link.item_out == NULL);
  // The delete ends the kernel's use of the static storage but does not release it; that memory
  // belongs to the record and goes with it.
  vSemaphoreDelete(handle(instance));
  vPortFree(instance);
}

VexuStatus vexu_semaphore_acquire(VexuSemaphore* instance, uint32_t timeout) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    // Nothing may block here, so a non-zero timeout is refused before the semaphore is touched,
    // even if a unit is available.
    if (timeout != 0) {
      return VexuStatusErrorParameter;
    }
    BaseType_t woken = pdFALSE;
    if (xSemaphoreTakeFromISR(handle(instance), &woken) != pdTRUE) {
      return VexuStatusErrorResource;
    }
    portYIELD_FROM_ISR(woken);
  } else if (xSemaphoreTake(handle(instance), timeout) != pdTRUE) {
    return timeout != 0 ? VexuStatusErrorTimeout : VexuStatusErrorResource;
  }
  // Both branches meet here after a successful take; the failing paths have returned, so Out is
  // not raised without a unit having been taken.
  vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventOut);
  return VexuStatusOk;
}

VexuStatus vexu_semaphore_release(VexuSemaphore* instance) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    BaseType_t woken = pdFALSE;
    if (xSemaphoreGiveFromISR(handle(instance), &woken) != pdTRUE) {
      return VexuStatusErrorResource;
    }
    portYIELD_FROM_ISR(woken);
  } else {
    // The waiter the give wakes may free the semaphore at once (a one-shot
    // hand-over, as a start-up hook waiting for lwIP's thread does): with the
    // scheduler held it runs only after the loop has been told.
    const int32_t lock = vexu_kernel_lock();
    const bool given = xSemaphoreGive(handle(instance)) == pdTRUE;
    if (given) vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventIn);
    vexu_kernel_restore_lock(lock);
    // The answer comes from the local, because the instance may already be freed once the lock is
    // restored.
    return given ? VexuStatusOk : VexuStatusErrorResource;
  }
  vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventIn);
  return VexuStatusOk;
}

uint32_t vexu_semaphore_get_count(VexuSemaphore* instance) {
  vexu_check(instance != NULL);
  return static_cast<uint32_t>(vexu_kernel_is_irq_or_masked() ? uxSemaphoreGetCountFromISR(handle(instance))
                                                              : uxSemaphoreGetCount(handle(instance)));
}

uint32_t vexu_semaphore_get_space(VexuSemaphore* instance) {
  vexu_assert(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    // The previous mask is kept and put back, so a caller that had already masked interrupts stays
    // masked afterwards.
    uint32_t mask = ulPortRaiseBASEPRI();
    uint32_t count = static_cast<uint32_t>(uxSemaphoreGetCountFromISR(handle(instance)));
    vPortSetBASEPRI(mask);
    return instance->max_count - count;
  }
  return instance->max_count - static_cast<uint32_t>(uxSemaphoreGetCount(handle(instance)));
}
