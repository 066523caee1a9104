// VexuMessageQueue: one heap block holding the kernel's static queue record,
// the event-loop link and the message storage right behind them.
#include "vexu/core/message_queue.h"

#include "FreeRTOS.h"
#include "queue.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

// Moves fixed-size messages through a statically created kernel queue and tells an attached event
// loop about changes. Put and get check their arguments and hand transfer two lambdas, one for
// interrupts and one for threads; it runs the one that fits the context, turns the result into a
// status and notifies the link only on success. In the other direction, the contract at the end
// lets an event loop fetch the link and ask whether the queue is readable or writable now. The
// kernel handle is recomputed from the record's address, so the record must stay where it was
// allocated.
struct VexuMessageQueue {
  StaticQueue_t container;  // its address is the kernel handle
  VexuEventLoopLink event_loop_link;
  uint32_t msg_count;  // capacity in messages
  // The message storage follows the record.
};

namespace {

QueueHandle_t handle(VexuMessageQueue* instance) { return reinterpret_cast<QueueHandle_t>(&instance->container); }

// One whole record past the start is the first message byte; this matches the block size computed
// in vexu_message_queue_alloc.
uint8_t* storage_of(VexuMessageQueue* instance) { return reinterpret_cast<uint8_t*>(instance + 1); }

void notify(VexuMessageQueue* instance, VexuEventLoopEvent event) {
  vexu_event_loop_link_notify(&instance->event_loop_link, event);
}

}  // namespace

VexuMessageQueue* vexu_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(msg_count != 0 && msg_size != 0);
  // The storage size must not wrap: a short block would be overrun by the kernel.
  size_t storage = 0;
  size_t block = 0;
  // With a 32-bit size_t, 65536 messages of 65536 bytes would wrap to 0 and pass as a tiny
  // request.
  vexu_check(!__builtin_mul_overflow(static_cast<size_t>(msg_count), static_cast<size_t>(msg_size), &storage));
  vexu_check(!__builtin_add_overflow(storage, sizeof(VexuMessageQueue), &block));
  // Where size_t is 64 bits wide the two checks above hardly ever trip, so this one keeps the
  // limit the same there.
  vexu_check(block <= UINT32_MAX);
  // The heap returns zeroed memory, so the link starts with item_in and item_out NULL, which
  // vexu_message_queue_free relies on.
  auto* instance = static_cast<VexuMessageQueue*>(pvPortMalloc(block));
  instance->msg_count = msg_count;
  QueueHandle_t created = xQueueCreateStatic(msg_count, msg_size, storage_of(instance), &instance->container);
  vexu_check(created == handle(instance));
  return instance;
}

void vexu_message_queue_free(VexuMessageQueue* instance) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(instance != NULL);
  // A link still in use would leave its event loop pointing into released memory.
  vexu_check(instance->event_loop_link.item_in == NULL && instance->event_loop_link.item_out == NULL);
  // The kernel must let go of the queue before its memory is wiped. The queue was created
  // statically, so deletion leaves the block for vPortFree.
  vQueueDelete(handle(instance));
  vPortFree(instance);
}

namespace {

// A put or a get: the interrupt form (no waiting) in an interrupt or with
// interrupts masked, the blocking form otherwise; then the event loop hears
// of the change.
template <typename FromIsr, typename FromThread>
VexuStatus transfer(VexuMessageQueue* instance, uint32_t timeout, VexuEventLoopEvent event, FromIsr from_isr,
                    FromThread from_thread) {
  if (vexu_kernel_is_irq_or_masked()) {
    // An interrupt cannot wait, so a non-zero timeout is refused before the queue is touched.
    if (timeout != 0) {
      return VexuStatusErrorParameter;
    }
    BaseType_t woken = pdFALSE;
    if (from_isr(&woken) != pdTRUE) {
      return VexuStatusErrorResource;
    }
    // This only pends the switch to a woken thread, so the notification below still runs first.
    portYIELD_FROM_ISR(woken);
  } else if (from_thread() != pdTRUE) {
    // Failure means full for a put and empty for a get; the timeout tells whether the caller
    // waited for it.
    return timeout != 0 ? VexuStatusErrorTimeout : VexuStatusErrorResource;
  }
  notify(instance, event);
  return VexuStatusOk;
}

}  // namespace

VexuStatus vexu_message_queue_put(VexuMessageQueue* instance, const void* msg_ptr, uint32_t timeout) {
  vexu_check(instance != NULL);
  if (msg_ptr == NULL) {
    return VexuStatusErrorParameter;
  }
  return transfer(
      instance, timeout, VexuEventLoopEventIn,
      [&](BaseType_t* woken) { return xQueueSendToBackFromISR(handle(instance), msg_ptr, woken); },
      [&] { return xQueueSendToBack(handle(instance), msg_ptr, timeout); });
}

VexuStatus vexu_message_queue_get(VexuMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
  vexu_check(instance != NULL);
  if (msg_ptr == NULL) {
    return VexuStatusErrorParameter;
  }
  return transfer(
      instance, timeout, VexuEventLoopEventOut,
      [&](BaseType_t* woken) { return xQueueReceiveFromISR(handle(instance), msg_ptr, woken); },
      [&] { return xQueueReceive(handle(instance), msg_ptr, timeout); });
}

uint32_t vexu_message_queue_get_count(VexuMessageQueue* instance) {
  vexu_check(instance != NULL);
  // The result is a snapshot: other threads or interrupts may change the count before the caller
  // uses it.
  return static_cast<uint32_t>(vexu_kernel_is_irq_or_masked() ? uxQueueMessagesWaitingFromISR(handle(instance))
                                                              : uxQueueMessagesWaiting(handle(instance)));
}

uint32_t vexu_message_queue_get_space(VexuMessageQueue* instance) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    // The kernel has no interrupt form of uxQueueSpacesAvailable, so the space is capacity minus
    // waiting messages: 8 slots with 3 waiting give 5. The previous mask is restored rather than
    // cleared, because the caller may have masked interrupts itself.
    uint32_t mask = ulPortRaiseBASEPRI();
    uint32_t waiting = static_cast<uint32_t>(uxQueueMessagesWaitingFromISR(handle(instance)));
    vPortSetBASEPRI(mask);
    return instance->msg_count - waiting;
  }
  return static_cast<uint32_t>(uxQueueSpacesAvailable(handle(instance)));
}

VexuStatus vexu_message_queue_reset(VexuMessageQueue* instance) {
  vexu_check(instance != NULL);
  if (vexu_kernel_is_irq_or_masked()) {
    return VexuStatusErrorISR;
  }
  xQueueReset(handle(instance));
  // Emptying the queue makes room, hence Out; it leaves nothing to read, so In is not signalled.
  notify(instance, VexuEventLoopEventOut);
  return VexuStatusOk;
}

VexuEventLoopLink* vexu_message_queue_event_loop_get_link(VexuEventLoopObject* object) {
  vexu_assert(object != NULL);
  return &reinterpret_cast<VexuMessageQueue*>(object)->event_loop_link;
}

bool vexu_message_queue_event_loop_get_level(VexuEventLoopObject* object, VexuEventLoopEvent event) {
  auto* instance = reinterpret_cast<VexuMessageQueue*>(object);
  // Exactly one event is expected per call. A queue of 4 holding 4 messages answers true for In
  // and false for Out; any other value crashes.
  switch (event) {
    case VexuEventLoopEventIn: return vexu_message_queue_get_count(instance) > 0;
    case VexuEventLoopEventOut: return vexu_message_queue_get_space(instance) > 0;
    default: vexu_crash(NULL);
  }
}

// stack: @event-loop-contract += vexu_message_queue_event_loop_get_link, vexu_message_queue_event_loop_get_level
const VexuEventLoopContract vexu_message_queue_event_loop_contract = {vexu_message_queue_event_loop_get_link,
                                                                      vexu_message_queue_event_loop_get_level};
