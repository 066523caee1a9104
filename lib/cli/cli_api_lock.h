// VexuApiLock: a one-shot hand-over between a caller that posts a request to
// a service's queue and the service thread that carries it out.
//
// The caller allocates a locked lock, puts it into the request, posts the
// request and waits; the service unlocks it when the request is done; the
// caller frees it once its wait returned.
#pragma once

#include "vexu/core/event_flag.h"
#include "vexu/core/thread_flags.h"

typedef VexuEventFlag* VexuApiLock;

// The event bit that means "done".
constexpr unsigned VEXU_API_LOCK_EVENT = 1u;

static inline VexuApiLock api_lock_alloc_locked(void) { return vexu_event_flag_alloc(); }

static inline void api_lock_unlock(VexuApiLock lock) { (void)vexu_event_flag_set(lock, VEXU_API_LOCK_EVENT); }

// True when the lock was unlocked within `timeout` ticks.
static inline bool api_lock_wait_unlock(VexuApiLock lock, uint32_t timeout) {
  return (vexu_event_flag_wait(lock, VEXU_API_LOCK_EVENT, VexuFlagWaitAny, timeout) & VexuFlagError) == 0;
}

static inline void api_lock_free(VexuApiLock lock) { vexu_event_flag_free(lock); }
