// Thread flags: a 32-bit word of event bits per task.
//
// Other threads and interrupts set bits; only the owner waits for them. The
// word is the task's notification slot 1 (slot 2 belongs to the event loop).
// Only bits 0..30 can be set or waited for: results and error codes share one
// 32-bit value and callers tell them apart by bit 31 (VexuFlagError).
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Wait options (bit set) and error results of the flag operations. The error
// codes are the VexuStatus values -1, -2, -3, -4 and -6 read as unsigned.
typedef enum : uint32_t {
  VexuFlagWaitAny = 0,
  VexuFlagWaitAll = 1,
  VexuFlagNoClear = 2,
  VexuFlagError = 0x80000000u,
  VexuFlagErrorUnknown = 0xFFFFFFFFu,
  VexuFlagErrorTimeout = 0xFFFFFFFEu,
  VexuFlagErrorResource = 0xFFFFFFFDu,
  VexuFlagErrorParameter = 0xFFFFFFFCu,
  VexuFlagErrorISR = 0xFFFFFFFAu,
} VexuFlag;

// ORs `flags` into the task's word and returns the resulting word, or
// VexuFlagErrorParameter for a NULL id or bit 31 set. Callable from interrupts.
uint32_t vexu_thread_flags_set(VexuThreadId thread_id, uint32_t flags);
// Waits on the calling task's own word for any (VexuFlagWaitAny) or all
// (VexuFlagWaitAll) of `flags`, at most `timeout` ticks (VexuWaitForever: no
// limit), clearing them on success unless VexuFlagNoClear. Returns the whole
// word, or VexuFlagErrorTimeout (timeout not 0), VexuFlagErrorResource
// (timeout 0), VexuFlagErrorParameter (bit 31 in flags), VexuFlagErrorISR.
uint32_t vexu_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

VEXU_EXTERN_C_END
