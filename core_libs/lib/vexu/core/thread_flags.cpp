// Thread flags in notification slot 1 of each task.
#include "vexu/core/thread_flags.h"

#include "FreeRTOS.h"
#include "task.h"
#include "vexu/core/kernel.h"

namespace {

// Setters OR bits into one notification slot of the target task; the waiter sleeps on its own slot
// and adds up what each wake-up brings until the request is met. Setting picks the interrupt or
// the task form of the kernel call, while waiting is refused in interrupts and masked sections.
constexpr UBaseType_t kFlagsSlot = 1;

}  // namespace

uint32_t vexu_thread_flags_set(VexuThreadId thread_id, uint32_t flags) {
  if (thread_id == NULL || (flags & VexuFlagError) != 0) {
    return VexuFlagErrorParameter;
  }
  auto task = static_cast<TaskHandle_t>(thread_id);
  uint32_t value = 0;
  if (vexu_kernel_is_irq_or_masked()) {
    BaseType_t woken = pdFALSE;
    xTaskGenericNotifyFromISR(task, kFlagsSlot, flags, eSetBits, nullptr, &woken);
    // A notification without action reads the word back.
    xTaskGenericNotifyFromISR(task, kFlagsSlot, 0, eNoAction, &value, &woken);
    portYIELD_FROM_ISR(woken);
  } else {
    xTaskGenericNotify(task, kFlagsSlot, flags, eSetBits, nullptr);
    // A waiter that runs between the two calls may already have cleared the bits, so the returned
    // word can lack them.
    xTaskGenericNotify(task, kFlagsSlot, 0, eNoAction, &value);
  }
  return value;
}

uint32_t vexu_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
  if (vexu_kernel_is_irq_or_masked()) {
    return VexuFlagErrorISR;
  }
  if ((flags & VexuFlagError) != 0) {
    return VexuFlagErrorParameter;
  }
  const uint32_t clear_on_exit = (options & VexuFlagNoClear) != 0 ? 0 : flags;
  const bool wait_all = (options & VexuFlagWaitAll) != 0;
  const uint32_t start = vexu_get_tick();
  uint32_t remaining = timeout;
  uint32_t collected = 0;
  for (;;) {
    uint32_t value = 0;
    if (xTaskGenericNotifyWait(kFlagsSlot, 0, clear_on_exit, &value, remaining) != pdTRUE) {
      return timeout != 0 ? VexuFlagErrorTimeout : VexuFlagErrorResource;
    }
    // Bits taken by an earlier wake-up are already cleared in the slot and survive only here.
    // Waiting for all of 0x3, a first 0x1 is kept, and a later 0x2 completes 0x3.
    collected = (collected & flags) | value;
    bool done = wait_all ? (collected & flags) == flags : (collected & flags) != 0;
    if (done) {
      return collected;
    }
    if (timeout == 0) {
      return VexuFlagErrorResource;
    }
    // A wait without limit stays without limit after an unwanted wake-up.
    if (timeout != VexuWaitForever) {
      // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now
      // 0x10 give 0x20.
      uint32_t elapsed = vexu_get_tick() - start;
      remaining = elapsed < timeout ? timeout - elapsed : 0;
    }
  }
}
