// Timers of an event loop: a callback on the loop's thread, once or every
// interval (in ticks, 1 tick = 1 ms).
//
// Start, stop and free are requests: each is queued and the loop applies the
// queue on its next pass, so a timer runs from the pass that applies its
// start, and vexu_event_loop_timer_is_running reports the state as last
// applied. A newer request replaces a queued one; nothing may follow a free.
// The loop sleeps exactly until its first timer is due. Timers due together
// fire on successive passes, in the order they were scheduled; a periodic
// timer stays on the grid of its start and skips the periods it missed.
//
// Allocation, start, stop and free come from the loop's owner thread only;
// is_running may be called from anywhere. Misuse crashes ("vexu_check failed").
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuEventLoop VexuEventLoop;
typedef struct VexuEventLoopTimer VexuEventLoopTimer;

typedef void (*VexuEventLoopTimerCallback)(void* context);

typedef enum : uint8_t {
  VexuEventLoopTimerTypeOnce = 0,
  VexuEventLoopTimerTypePeriodic = 1,
} VexuEventLoopTimerType;

typedef enum : uint8_t {
  VexuEventLoopTimerRequestNone = 0,
  VexuEventLoopTimerRequestStart = 1,
  VexuEventLoopTimerRequestStop = 2,
  VexuEventLoopTimerRequestFree = 3,
} VexuEventLoopTimerRequest;

// An inactive timer of `instance`.
VexuEventLoopTimer* vexu_event_loop_timer_alloc(VexuEventLoop* instance, VexuEventLoopTimerCallback callback,
                                                VexuEventLoopTimerType type, void* context);
// (Re)starts the timer with `interval` ticks from the pass that applies it. A
// one-shot timer started with 0 fires on the next pass; a periodic one needs
// at least 1 tick.
void vexu_event_loop_timer_start(VexuEventLoopTimer* timer, uint32_t interval);
void vexu_event_loop_timer_stop(VexuEventLoopTimer* timer);
// The loop releases the timer; the caller must not use it afterwards.
void vexu_event_loop_timer_free(VexuEventLoopTimer* timer);
bool vexu_event_loop_timer_is_running(VexuEventLoopTimer* timer);

VEXU_EXTERN_C_END
