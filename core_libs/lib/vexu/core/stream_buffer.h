// VexuStreamBuffer: a byte stream from one writer to one reader.
//
// Any number of bytes moves per call; send and receive report how many moved
// (short counts are the normal result of a full or empty buffer or a
// time-out). A reader blocked in receive is woken once the buffered bytes
// reach the trigger level (0 counts as 1), and a send that brings them there
// signals the event loop with In; every receive that takes bytes, and every
// reset, signals Out. Level readiness for an event loop is "any byte waiting"
// (In) and "any byte free" (Out), whatever the trigger level.
//
// In an exception handler or with interrupts masked the non-blocking kernel
// calls are used and time-outs are ignored. One writer and one reader at a
// time. A NULL buffer crashes ("vexu_check failed").
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop_link.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuStreamBuffer VexuStreamBuffer;

// Holds exactly `size` (non-zero) bytes. A trigger level above size + 1 is a
// kernel assertion.
VexuStreamBuffer* vexu_stream_buffer_alloc(size_t size, size_t trigger_level);
// No event loop may follow the buffer.
void vexu_stream_buffer_free(VexuStreamBuffer* stream_buffer);
// Writes up to `length` bytes, waiting up to `timeout` ticks for room for
// all of them, then writing what fits. Returns the count written.
size_t vexu_stream_buffer_send(VexuStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
// Reads up to `length` bytes, waiting up to `timeout` ticks while the buffer
// is empty. Returns the count read.
size_t vexu_stream_buffer_receive(VexuStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t vexu_stream_buffer_bytes_available(VexuStreamBuffer* stream_buffer);
size_t vexu_stream_buffer_spaces_available(VexuStreamBuffer* stream_buffer);
// Empties the buffer: Ok, or VexuStatusError while a task is blocked on it.
VexuStatus vexu_stream_buffer_reset(VexuStreamBuffer* stream_buffer);

VexuEventLoopLink* vexu_stream_buffer_event_loop_get_link(VexuEventLoopObject* object);
bool vexu_stream_buffer_event_loop_get_level(VexuEventLoopObject* object, VexuEventLoopEvent event);
extern const VexuEventLoopContract vexu_stream_buffer_event_loop_contract;

VEXU_EXTERN_C_END
