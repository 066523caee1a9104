// VexuEventFlag over a statically created kernel event group (24 usable bits).
#include "vexu/core/event_flag.h"

#include "FreeRTOS.h"
#include "event_groups.h"
#include "vexu/core/check.h"
#include "vexu/core/event_loop_link.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

// Couples a kernel event group with a link to an event loop, both in one heap block. Set and clear
// change the bits and then notify the link of In or Out; a satisfied wait notifies Out. Set and
// clear pick the kernel's interrupt variants where needed, while alloc, free and wait insist on
// thread context.
struct VexuEventFlag {
  StaticEventGroup_t container;  // its address is the kernel handle
  VexuEventLoopLink event_loop_link;
};

namespace {

// The kernel keeps the top byte of an event group for itself.
constexpr uint32_t kInvalidBits = 0xFF000000u;

EventGroupHandle_t handle(VexuEventFlag* instance) {
  return reinterpret_cast<EventGroupHandle_t>(&instance->container);
}

}  // namespace

VexuEventFlag* vexu_event_flag_alloc(void) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  auto* instance = static_cast<VexuEventFlag*>(pvPortMalloc(sizeof(VexuEventFlag)));
  // The kernel must return the container's own address, since handle() recomputes the handle from
  // it instead of storing it.
  vexu_check(xEventGroupCreateStatic(&instance->container) == handle(instance));
  return instance;
}

void vexu_event_flag_free(VexuEventFlag* instance) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(instance != NULL);
  // A loop still subscribed would be left with a pointer to freed memory, so it must unsubscribe
  // first.
  vexu_check(instance->event_loop_link.item_in == NULL && instance->event_loop_link.item_out == NULL);
  vEventGroupDelete(handle(instance));
  vPortFree(instance);
}

uint32_t vexu_event_flag_set(VexuEventFlag* instance, uint32_t flags) {
  vexu_check(instance != NULL);
  vexu_check((flags & kInvalidBits) == 0);
  VexuCriticalSection section;
  uint32_t result;
  if (vexu_kernel_is_irq_or_masked()) {
    // The kernel carries out a set from an interrupt on its timer task.
    BaseType_t woken = pdFALSE;
    if (xEventGroupSetBitsFromISR(handle(instance), flags, &woken) == pdPASS) {
      // The set is only queued here, so the resulting bits are not known yet and the requested
      // flags are returned.
      result = flags;
    } else {
      result = VexuFlagErrorResource;
    }
    portYIELD_FROM_ISR(woken);
  } else {
    result = xEventGroupSetBits(handle(instance), flags);
  }
  // A waiter that clears on exit can consume the bits during the set: setting 0x1 may then return
  // 0, and no In event is sent.
  if ((result & flags) != 0) {
    vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventIn);
  }
  return result;
}

uint32_t vexu_event_flag_clear(VexuEventFlag* instance, uint32_t flags) {
  vexu_check(instance != NULL);
  vexu_check((flags & kInvalidBits) == 0);
  VexuCriticalSection section;
  uint32_t result;
  if (vexu_kernel_is_irq_or_masked()) {
    // Read before the clear is queued, because that call reports only whether it was posted.
    result = xEventGroupGetBitsFromISR(handle(instance));
    if (xEventGroupClearBitsFromISR(handle(instance), flags) != pdPASS) {
      result = VexuFlagErrorResource;
    }
    portYIELD_FROM_ISR(pdTRUE);
  } else {
    result = xEventGroupClearBits(handle(instance), flags);
  }
  // After a successful clear, result holds the earlier bits: clearing 0x3 from 0x5 notifies, from
  // 0x4 it does not.
  if ((result & flags) != 0) {
    vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventOut);
  }
  return result;
}

uint32_t vexu_event_flag_wait(VexuEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(instance != NULL);
  vexu_check((flags & kInvalidBits) == 0);
  const bool wait_all = (options & VexuFlagWaitAll) != 0;
  const bool clear = (options & VexuFlagNoClear) == 0;
  uint32_t bits =
      xEventGroupWaitBits(handle(instance), flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);
  // The kernel returns the current bits on a time-out too, so they are tested again: with flags
  // 0x3 and bits 0x1, wait-any succeeds and wait-all fails.
  bool satisfied = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
  if (!satisfied) {
    return timeout != 0 ? VexuFlagErrorTimeout : VexuFlagErrorResource;
  }
  vexu_event_loop_link_notify(&instance->event_loop_link, VexuEventLoopEventOut);
  // These are the bits from before any clearing on exit, and they may include bits outside flags.
  return bits;
}
