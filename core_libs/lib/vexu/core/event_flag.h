// VexuEventFlag: 24 event bits that threads wait on.
//
// Sets and clears are allowed from threads and interrupts (from an interrupt
// they are carried out by the kernel's timer task); waits are for threads.
// Flags arguments with a bit in 0xFF000000 crash ("vexu_check failed"). Wait
// options and error results are those of VexuFlag.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/thread_flags.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuEventFlag VexuEventFlag;

VexuEventFlag* vexu_event_flag_alloc(void);
void vexu_event_flag_free(VexuEventFlag* instance);
// In a thread: the bits after the set; in an interrupt: `flags`, or
// VexuFlagErrorResource when the set could not be posted.
uint32_t vexu_event_flag_set(VexuEventFlag* instance, uint32_t flags);
// The bits before the clear (VexuFlagErrorResource when an interrupt's clear
// could not be posted).
uint32_t vexu_event_flag_clear(VexuEventFlag* instance, uint32_t flags);
// The bits when the wait was satisfied, or VexuFlagErrorTimeout (timeout not
// 0) / VexuFlagErrorResource (timeout 0).
uint32_t vexu_event_flag_wait(VexuEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);

VEXU_EXTERN_C_END
