// VexuStreamBuffer: one heap block holding the kernel's static stream-buffer
// record, the event-loop link and size + 1 bytes of storage behind them (the
// kernel keeps one byte free).
#include "vexu/core/stream_buffer.h"

// The kernel's header in angle brackets: this folder has one of the same name.
#include <stream_buffer.h>

#include "FreeRTOS.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

// Carries bytes through a kernel stream buffer whose record, event-loop link and storage share one
// allocation. Send and receive choose the kernel's ISR or task form by whether blocking is
// possible, then look at the number of bytes moved to decide whether to signal the link. The
// signals and the level query use different thresholds for In: a send signals at the trigger
// level, while the query reports ready from the first byte. The kernel handle is the address of
// the record's first field, so the calls derive it instead of storing it.
struct VexuStreamBuffer {
  StaticStreamBuffer_t container;  // its address is the kernel handle
  VexuEventLoopLink event_loop_link;
  size_t trigger_level;  // as the kernel applies it (0 counts as 1)
  // The storage follows the record.
};

namespace {

StreamBufferHandle_t handle(VexuStreamBuffer* instance) {
  return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

// Adding 1 to the typed pointer skips the whole record, link and trigger level included, and lands
// on the first byte behind it; this relies on the allocation having reserved room there.
uint8_t* storage_of(VexuStreamBuffer* instance) { return reinterpret_cast<uint8_t*>(instance + 1); }

void notify(VexuStreamBuffer* instance, VexuEventLoopEvent event) {
  vexu_event_loop_link_notify(&instance->event_loop_link, event);
}

// The kernel's blocking calls cannot be used in an exception handler, nor
// from a thread with interrupts masked (nothing could wake it).
bool must_not_block() { return vexu_kernel_is_irq_or_masked(); }

}  // namespace

VexuStreamBuffer* vexu_stream_buffer_alloc(size_t size, size_t trigger_level) {
  vexu_check(size != 0);
  size_t block = 0;
  // For a size of 64 the block is the record plus 65 bytes. The checked addition stops a huge size
  // from wrapping round to a small block that the kernel would then overrun.
  vexu_check(!__builtin_add_overflow(size, sizeof(VexuStreamBuffer) + 1, &block));
  vexu_check(block <= UINT32_MAX);
  auto* instance = static_cast<VexuStreamBuffer*>(pvPortMalloc(block));
  // The kernel is told 65 for a size of 64 and so can hold 64. pdFALSE selects a plain byte stream
  // rather than a message buffer, and the two NULLs leave out the completion callbacks.
  StreamBufferHandle_t created = xStreamBufferGenericCreateStatic(
      size + 1, trigger_level, pdFALSE, storage_of(instance), &instance->container, NULL, NULL);
  vexu_check(created == handle(instance));
  instance->trigger_level = trigger_level == 0 ? 1 : trigger_level;
  return instance;
}

void vexu_stream_buffer_free(VexuStreamBuffer* stream_buffer) {
  vexu_check(stream_buffer != NULL);
  // The link lies inside the block about to be freed, so a loop must have let go of both events
  // first.
  vexu_check(stream_buffer->event_loop_link.item_in == NULL && stream_buffer->event_loop_link.item_out == NULL);
  vStreamBufferDelete(handle(stream_buffer));
  // One free returns the record and the storage together, as they came from a single allocation;
  // the kernel's delete does not release static memory.
  vPortFree(stream_buffer);
}

size_t vexu_stream_buffer_send(VexuStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
  vexu_check(stream_buffer != NULL);
  size_t written;
  if (must_not_block()) {
    BaseType_t woken = pdFALSE;
    written = xStreamBufferSendFromISR(handle(stream_buffer), data, length, &woken);
    portYIELD_FROM_ISR(woken);
  } else {
    written = xStreamBufferSend(handle(stream_buffer), data, length, timeout);
  }
  // The level is read after the write. With trigger level 4 and 3 bytes buffered, sending 2 gives
  // 5 and signals In; a further send signals again while the level stays at 4 or more. If a reader
  // has drained the bytes in between, the level can be too low and no signal is sent.
  if (written > 0 && xStreamBufferBytesAvailable(handle(stream_buffer)) >= stream_buffer->trigger_level) {
    notify(stream_buffer, VexuEventLoopEventIn);
  }
  return written;
}

size_t vexu_stream_buffer_receive(VexuStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
  vexu_check(stream_buffer != NULL);
  size_t read;
  if (must_not_block()) {
    BaseType_t woken = pdFALSE;
    read = xStreamBufferReceiveFromISR(handle(stream_buffer), data, length, &woken);
    portYIELD_FROM_ISR(woken);
  } else {
    read = xStreamBufferReceive(handle(stream_buffer), data, length, timeout);
  }
  // A receive that got nothing freed no room, so it stays silent; a single byte is enough to
  // signal Out.
  if (read > 0) {
    notify(stream_buffer, VexuEventLoopEventOut);
  }
  return read;
}

size_t vexu_stream_buffer_bytes_available(VexuStreamBuffer* stream_buffer) {
  vexu_check(stream_buffer != NULL);
  return xStreamBufferBytesAvailable(handle(stream_buffer));
}

size_t vexu_stream_buffer_spaces_available(VexuStreamBuffer* stream_buffer) {
  vexu_check(stream_buffer != NULL);
  return xStreamBufferSpacesAvailable(handle(stream_buffer));
}

VexuStatus vexu_stream_buffer_reset(VexuStreamBuffer* stream_buffer) {
  vexu_check(stream_buffer != NULL);
  // The kernel refuses the reset while a task is blocked on the buffer; the contents are then
  // untouched and no event is sent.
  if (xStreamBufferReset(handle(stream_buffer)) != pdPASS) {
    return VexuStatusError;
  }
  notify(stream_buffer, VexuEventLoopEventOut);
  return VexuStatusOk;
}

VexuEventLoopLink* vexu_stream_buffer_event_loop_get_link(VexuEventLoopObject* object) {
  vexu_assert(object != NULL);
  return &reinterpret_cast<VexuStreamBuffer*>(object)->event_loop_link;
}

// Ignores the trigger level: with a level of 4 and one byte waiting, In counts as ready here
// although the send of that byte did not signal it.
bool vexu_stream_buffer_event_loop_get_level(VexuEventLoopObject* object, VexuEventLoopEvent event) {
  auto* instance = reinterpret_cast<VexuStreamBuffer*>(object);
  switch (event) {
    case VexuEventLoopEventIn: return vexu_stream_buffer_bytes_available(instance) > 0;
    case VexuEventLoopEventOut: return vexu_stream_buffer_spaces_available(instance) > 0;
    default: vexu_crash(NULL);
  }
}

// stack: @event-loop-contract += vexu_stream_buffer_event_loop_get_link, vexu_stream_buffer_event_loop_get_level
const VexuEventLoopContract vexu_stream_buffer_event_loop_contract = {vexu_stream_buffer_event_loop_get_link,
                                                                      vexu_stream_buffer_event_loop_get_level};
