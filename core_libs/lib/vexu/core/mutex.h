// VexuMutex: a normal or recursive kernel mutex with priority inheritance.
//
// The mutex is the only synchronisation object with an owner; the log relies
// on vexu_mutex_get_owner being callable from interrupts and with interrupts
// masked. Waits return VexuStatusErrorTimeout when their timeout was not 0 and
// VexuStatusErrorResource when it was 0.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum {
  VexuMutexTypeNormal = 0,
  VexuMutexTypeRecursive = 1,
} VexuMutexType;

typedef struct VexuMutex VexuMutex;

// Crashes in an interrupt; an unknown type crashes with "Fatal Error".
VexuMutex* vexu_mutex_alloc(VexuMutexType type);
void vexu_mutex_free(VexuMutex* instance);
// VexuStatusErrorISR in an interrupt, without touching the mutex.
VexuStatus vexu_mutex_acquire(VexuMutex* instance, uint32_t timeout);
// VexuStatusErrorResource when the caller does not hold the mutex.
VexuStatus vexu_mutex_release(VexuMutex* instance);
// The holding task, or NULL when free; interrupt-safe.
VexuThreadId vexu_mutex_get_owner(VexuMutex* instance);

VEXU_EXTERN_C_END
