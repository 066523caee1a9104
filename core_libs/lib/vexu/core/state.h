// VexuState: one small value of fixed size behind a mutex, with subscribers.
//
// A writer acquires the value, edits it in place and releases it; every
// release calls all subscribers (oldest first) on the releasing thread,
// whether the value changed or not. A new subscriber is called at once with
// the current value, so it never misses the state it starts from. The value
// starts as all zeros.
//
// Subscribers run with the holder's mutex held: they must be short (note the
// value, or hand it to their own thread) and must not use the same holder
// again; the mutex is not recursive, so such a call waits 5000 ms and crashes.
// Every lock waits at most 5000 ms; not getting it is "vexu_check failed", as
// is every other misuse. Threads only.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuState VexuState;
typedef struct VexuStateSub VexuStateSub;

// `item` points at the value inside the holder; valid only during the call.
typedef void (*VexuStateCallback)(const void* item, void* context);

// A holder of `item_size` (non-zero) bytes, all zero. There is no free.
VexuState* vexu_state_alloc(size_t item_size);
// Locks the holder and returns the value for in-place editing. The same
// thread then calls vexu_state_release.
void* vexu_state_acquire(VexuState* state);
// By the thread that acquired: calls every subscriber, then unlocks.
void vexu_state_release(VexuState* state);
// Copies the value into `item_out` (item_size bytes).
void vexu_state_get(VexuState* state, void* item_out);
// Adds a subscriber after the others and calls it once with the current value
// before returning its handle.
VexuStateSub* vexu_state_subscribe(VexuState* state, VexuStateCallback callback, void* context);
// Removes the subscriber and releases it.
void vexu_state_unsubscribe(VexuStateSub* sub);

VEXU_EXTERN_C_END
