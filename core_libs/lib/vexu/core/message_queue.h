// VexuMessageQueue: a queue of fixed-size messages, first in, first out.
//
// Threads, interrupts and SDK callbacks hand work to a service's event loop
// through it; it also serves as a plain blocking queue. Messages are copied in
// and out whole. The interrupt-safe kernel calls are chosen automatically
// (in an exception handler, or with interrupts masked while the scheduler
// runs). Every successful put signals the event loop with In, every get and
// reset with Out.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop_link.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuMessageQueue VexuMessageQueue;

// Not in an interrupt; count and size non-zero.
VexuMessageQueue* vexu_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Not in an interrupt, and no event loop may follow the queue.
void vexu_message_queue_free(VexuMessageQueue* instance);
// Copies one message to the back, waiting up to `timeout` ticks for room.
// Ok; ErrorTimeout (timeout not 0) or ErrorResource (timeout 0) when full;
// ErrorParameter for a NULL message or, in an interrupt, a non-zero timeout.
VexuStatus vexu_message_queue_put(VexuMessageQueue* instance, const void* msg_ptr, uint32_t timeout);
// Moves the oldest message into `msg_ptr`, waiting up to `timeout` ticks.
VexuStatus vexu_message_queue_get(VexuMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t vexu_message_queue_get_count(VexuMessageQueue* instance);
uint32_t vexu_message_queue_get_space(VexuMessageQueue* instance);
// Discards every message; VexuStatusErrorISR (and nothing done) in an interrupt.
VexuStatus vexu_message_queue_reset(VexuMessageQueue* instance);

VexuEventLoopLink* vexu_message_queue_event_loop_get_link(VexuEventLoopObject* object);
bool vexu_message_queue_event_loop_get_level(VexuEventLoopObject* object, VexuEventLoopEvent event);
extern const VexuEventLoopContract vexu_message_queue_event_loop_contract;

VEXU_EXTERN_C_END
