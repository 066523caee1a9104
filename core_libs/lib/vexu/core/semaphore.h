// VexuSemaphore: a binary (maximum count 1) or counting semaphore.
//
// Event loops can follow a semaphore through vexu_semaphore_event_loop_contract:
// In is ready while units are available, Out while the count is below its
// maximum. Waits return VexuStatusErrorTimeout when their timeout was not 0 and
// VexuStatusErrorResource when it was 0.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop_link.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuSemaphore VexuSemaphore;

// Crashes in an interrupt, for max_count 0 or initial_count > max_count.
VexuSemaphore* vexu_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void vexu_semaphore_free(VexuSemaphore* instance);
// From an interrupt only timeout 0 is allowed (else VexuStatusErrorParameter).
VexuStatus vexu_semaphore_acquire(VexuSemaphore* instance, uint32_t timeout);
// VexuStatusErrorResource when already at the maximum. Thread or interrupt.
VexuStatus vexu_semaphore_release(VexuSemaphore* instance);
// Units available (interrupt-safe).
uint32_t vexu_semaphore_get_count(VexuSemaphore* instance);
// Maximum minus count (interrupt-safe).
uint32_t vexu_semaphore_get_space(VexuSemaphore* instance);

extern const VexuEventLoopContract vexu_semaphore_event_loop_contract;

VEXU_EXTERN_C_END
