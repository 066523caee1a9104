// Stream buffers (one writer, one reader).
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_internal.h"
#include "stream_buffer.h"

namespace kernel {
namespace {

// Passes a byte stream from one writer to one reader through a ring. `head` equal to `tail` means
// empty, and the spare byte keeps a full buffer from looking the same. Writes advance only `tail`
// and reads only `head`, each copying in up to two pieces around the end of the storage. A blocked
// task loops on its own condition after each wake, then transfers whatever is possible, so callers
// must check the returned count.
constexpr uint32_t kStreamBufferMagic = 0x5B5B0001u;

struct StreamBuffer {
  uint32_t magic;
  size_t length;  // storage bytes; one is always kept free
  // Bytes that must be present before a write wakes a blocked reader.
  size_t trigger;
  size_t head;  // next byte to read
  size_t tail;  // next byte to write
  uint8_t* storage;
  List readers;
  List writers;
};
static_assert(sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

StreamBuffer* sb_of(StreamBufferHandle_t handle) {
  auto* b = reinterpret_cast<StreamBuffer*>(handle);
  configASSERT(b != nullptr && b->magic == kStreamBufferMagic);
  return b;
}

// Adding the length first keeps the unsigned sum from going below 0. At length 8, head 6 and tail
// 2 give 8 + 2 - 6 = 4; head 2 and tail 6 give 12, reduced to 4.
size_t bytes_in(const StreamBuffer* b) {
  size_t n = b->length + b->tail - b->head;
  return n >= b->length ? n - b->length : n;
}

size_t space_in(const StreamBuffer* b) { return b->length - 1 - bytes_in(b); }

// A write gives the buffer, a read takes it.
size_t write_bytes(StreamBuffer* b, const uint8_t* data, size_t count) {
  portRACE_GIVE(b);
  UnseenCopies unseen;
  // Cut to the room left, so unread bytes are never overwritten; a full buffer takes 0.
  count = std::min(count, space_in(b));
  // The part up to the end of the storage, with the rest going to its start. At length 8 and tail
  // 6, 4 bytes split into 2 and 2, and tail becomes 10 % 8 = 2.
  size_t first = std::min(count, b->length - b->tail);
  memcpy(b->storage + b->tail, data, first);
  memcpy(b->storage, data + first, count - first);
  b->tail = (b->tail + count) % b->length;
  return count;
}

// The mirror of write_bytes: what is asked is cut to what is stored, so an empty buffer returns 0
// and `head` never passes `tail`.
size_t read_bytes(StreamBuffer* b, uint8_t* data, size_t count) {
  portRACE_TAKE(b);
  UnseenCopies unseen;
  count = std::min(count, bytes_in(b));
  size_t first = std::min(count, b->length - b->head);
  memcpy(data, b->storage + b->head, first);
  memcpy(data + first, b->storage, count - first);
  b->head = (b->head + count) % b->length;
  return count;
}

// After a write: a reader is woken once the bytes reach the trigger level.
bool after_write(StreamBuffer* b, size_t written) {
  if (written > 0 && bytes_in(b) >= b->trigger) return remove_from_event_list(&b->readers);
  return false;
}

// Any byte read wakes the writer, even if the room is still too small for it; it checks for itself
// and blocks again.
bool after_read(StreamBuffer* b, size_t read) {
  if (read > 0) return remove_from_event_list(&b->writers);
  return false;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger, BaseType_t is_message_buffer,
                                                      uint8_t* const storage, StaticStreamBuffer_t* const buffer,
                                                      StreamBufferCallbackFunction_t send_completed,
                                                      StreamBufferCallbackFunction_t receive_completed) {
  enter();
  configASSERT(storage != nullptr && buffer != nullptr);
  configASSERT(size > 1);
  configASSERT(trigger <= size);
  // Message buffers and completion callbacks are not used by this system.
  configASSERT(is_message_buffer == pdFALSE);
  configASSERT(send_completed == nullptr && receive_completed == nullptr);
  auto* b = new (buffer) StreamBuffer();
  b->magic = kStreamBufferMagic;
  b->length = size;
  // A trigger of 0 is stored as 1, so the first byte wakes the reader.
  b->trigger = trigger == 0 ? 1 : trigger;
  b->head = b->tail = 0;
  b->storage = storage;
  list_init(&b->readers);
  list_init(&b->writers);
  return reinterpret_cast<StreamBufferHandle_t>(b);
}

void vStreamBufferDelete(StreamBufferHandle_t handle) {
  enter();
  StreamBuffer* b = sb_of(handle);
  configASSERT(list_empty(&b->readers) && list_empty(&b->writers));
  b->magic = 0;
}

size_t xStreamBufferSend(StreamBufferHandle_t handle, const void* data, size_t count, TickType_t wait) {
  enter();
  StreamBuffer* b = sb_of(handle);
  configASSERT(data != nullptr || count == 0);
  configASSERT(!(scheduler_suspended() && wait != 0));
  // Wait for room for the whole request (at most the capacity), then write what fits.
  size_t required = std::min(count, b->length - 1);
  TimeOut_t timeout;
  vTaskSetTimeOutState(&timeout);
  // Waiting for more than the capacity could never end, hence the limit on `required`: 100 bytes
  // into a 64-byte ring wait for 63 free, and the call then returns 63.
  while (wait != 0 && space_in(b) < required) {
    // On time-out the write below still happens, with the bytes that fit.
    if (xTaskCheckForTimeOut(&timeout, &wait)) break;
    place_on_event_list(&b->writers, wait);
  }
  size_t written = write_bytes(b, static_cast<const uint8_t*>(data), count);
  if (after_write(b, written)) yield();
  return written;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t handle, const void* data, size_t count, BaseType_t* const woken) {
  enter();
  StreamBuffer* b = sb_of(handle);
  size_t written = write_bytes(b, static_cast<const uint8_t*>(data), count);
  // The reader is woken even if `woken` is null; the flag only tells the handler that a switch is
  // due.
  if (after_write(b, written) && woken) *woken = pdTRUE;
  return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t handle, void* data, size_t count, TickType_t wait) {
  enter();
  StreamBuffer* b = sb_of(handle);
  configASSERT(data != nullptr || count == 0);
  configASSERT(!(scheduler_suspended() && wait != 0));
  TimeOut_t timeout;
  vTaskSetTimeOutState(&timeout);
  // Only an empty buffer blocks. With trigger 4 and 1 byte stored, the call returns that byte at
  // once; a reader already blocked sleeps until 4 are there or its time is up, then takes what it
  // finds.
  while (wait != 0 && bytes_in(b) == 0) {
    if (xTaskCheckForTimeOut(&timeout, &wait)) break;
    place_on_event_list(&b->readers, wait);
  }
  size_t read = read_bytes(b, static_cast<uint8_t*>(data), count);
  // Comes after `head` has moved, so the woken writer sees the new room.
  if (after_read(b, read)) yield();
  return read;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t handle, void* data, size_t count, BaseType_t* const woken) {
  enter();
  StreamBuffer* b = sb_of(handle);
  size_t read = read_bytes(b, static_cast<uint8_t*>(data), count);
  if (after_read(b, read) && woken) *woken = pdTRUE;
  return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t handle) { return bytes_in(sb_of(handle)); }

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t handle) { return space_in(sb_of(handle)); }

BaseType_t xStreamBufferReset(StreamBufferHandle_t handle) {
  enter();
  StreamBuffer* b = sb_of(handle);
  // Refused while a task waits on the buffer.
  if (!list_empty(&b->readers) || !list_empty(&b->writers)) return pdFAIL;
  // Equal positions mean empty; the old bytes stay in the storage but can no longer be read.
  b->head = b->tail = 0;
  return pdPASS;
}

}  // extern "C"
