// VexuEventLoop: the dispatcher a service thread runs for its whole life.
//
// A loop belongs to the thread that allocated it, and every callback it makes
// runs on that thread. It sleeps on notification slot 2 of its owner task and,
// when woken, dispatches in this order: a stop request, one object that
// signalled readiness, the queued timer requests, the pending callbacks, the
// custom event bits; then at most one expired timer, else the tick hook.
//
// Objects (message queues, stream buffers, semaphores) signal readiness from
// any thread or interrupt through the VexuEventLoopLink they embed. A level
// subscription is dispatched again on later passes while its object stays
// ready; an edge subscription (VexuEventLoopEventFlagEdge) gets one callback
// per signal; VexuEventLoopEventFlagOnce ends the subscription with its first
// callback. Ready objects are served one per pass, in rotation.
//
// Owner-only operations crash ("vexu_check failed") when called from another
// thread or from an interrupt; stop, custom events and readiness signals are
// safe from anywhere. Nothing returns an error: misuse crashes.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop_link.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuEventLoop VexuEventLoop;
typedef struct VexuMessageQueue VexuMessageQueue;
typedef struct VexuStreamBuffer VexuStreamBuffer;
typedef struct VexuSemaphore VexuSemaphore;

typedef enum : uint8_t {
  VexuEventLoopStateStopped = 0,
  VexuEventLoopStateRunning = 1,
} VexuEventLoopState;

// Bits of the owner task's notification value in slot 2.
typedef enum : uint32_t {
  VexuEventLoopFlagEvent = 1,    // an item waits for dispatch
  VexuEventLoopFlagStop = 2,     // leave vexu_event_loop_run
  VexuEventLoopFlagTimer = 4,    // timer requests are queued
  VexuEventLoopFlagPending = 8,  // pending callbacks are queued
  VexuEventLoopFlagCustom = 16,  // custom event bits were collected
} VexuEventLoopFlag;

// Result of the dispatch of one item.
typedef enum {
  VexuEventLoopProcessStatusComplete = 0,
  VexuEventLoopProcessStatusIncomplete = 1,  // still ready: queue it again
  VexuEventLoopProcessStatusFreeLater = 2,   // unsubscribed meanwhile: release it
} VexuEventLoopProcessStatus;

typedef void (*VexuEventLoopEventCallback)(VexuEventLoopObject* object, void* context);
typedef void (*VexuEventLoopPendingCallback)(void* context);
typedef void (*VexuEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*VexuEventLoopTickCallback)(void* context);

// ---- owner thread only ----

// A stopped loop owned by the calling VexuThread. Clears the thread's slot 2
// and, when the thread has no signal callback, installs
// vexu_event_loop_signal_callback for this loop.
VexuEventLoop* vexu_event_loop_alloc(void);
// Dispatches until a stop request is seen.
void vexu_event_loop_run(VexuEventLoop* instance);
// The loop must be stopped, with every object unsubscribed and every timer freed.
void vexu_event_loop_free(VexuEventLoop* instance);

// Follows one direction (VexuEventLoopEventIn or Out, plus flags) of an object.
// An object is subscribed at most once per loop, and each of its directions
// is followed by at most one loop. A level subscription to an object that is
// already ready is dispatched on the first pass.
void vexu_event_loop_object_subscribe(VexuEventLoop* instance, VexuEventLoopObject* object,
                                      const VexuEventLoopContract* contract, VexuEventLoopEvent event,
                                      VexuEventLoopEventCallback callback, void* context);
void vexu_event_loop_subscribe_message_queue(VexuEventLoop* instance, VexuMessageQueue* message_queue,
                                             VexuEventLoopEvent event, VexuEventLoopEventCallback callback,
                                             void* context);
void vexu_event_loop_subscribe_stream_buffer(VexuEventLoop* instance, VexuStreamBuffer* stream_buffer,
                                             VexuEventLoopEvent event, VexuEventLoopEventCallback callback,
                                             void* context);
void vexu_event_loop_subscribe_semaphore(VexuEventLoop* instance, VexuSemaphore* semaphore, VexuEventLoopEvent event,
                                         VexuEventLoopEventCallback callback, void* context);
// Ends a subscription; allowed inside the object's own callback (the
// subscription's record is then released when the callback returns).
void vexu_event_loop_unsubscribe(VexuEventLoop* instance, void* object);
bool vexu_event_loop_is_subscribed(VexuEventLoop* instance, void* object);

// Runs callback(context) on the loop's next pass. Not for interrupts.
void vexu_event_loop_pend_callback(VexuEventLoop* instance, VexuEventLoopPendingCallback callback, void* context);
// Receiver of the custom event bits; bits collected before it is set are
// delivered on the next pass.
void vexu_event_loop_set_custom_event_callback(VexuEventLoop* instance, VexuEventLoopCustomCallback callback,
                                               void* context);
// A periodic hook every `interval` ticks, on passes where no timer fired.
// A NULL callback removes it; otherwise the interval must not be 0.
void vexu_event_loop_tick_set(VexuEventLoop* instance, uint32_t interval, VexuEventLoopTickCallback callback,
                              void* context);

// ---- any thread or interrupt ----

// The loop leaves vexu_event_loop_run on its next wake-up; queued work stays.
void vexu_event_loop_stop(VexuEventLoop* instance);
// ORs `events` into the collected bits and wakes the loop, which hands all
// bits collected so far to the custom callback in one call.
void vexu_event_loop_set_custom_event(VexuEventLoop* instance, uint32_t events);

// Signal callback installed on the owner thread: signal 0 stops the loop given
// as context and reports the signal handled; any other signal is not handled.
bool vexu_event_loop_signal_callback(uint32_t signal, void* argument, void* context);

VEXU_EXTERN_C_END

// Ends the subscription of `object` when there is one.
static inline void vexu_event_loop_maybe_unsubscribe(VexuEventLoop* instance, void* object) {
  if (vexu_event_loop_is_subscribed(instance, object)) {
    vexu_event_loop_unsubscribe(instance, object);
  }
}

#include "vexu/core/event_loop_timer.h"
