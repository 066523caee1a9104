// Start-up entry points of the core runtime, called by `main` in this order:
// vexu_init, (hardware set-up, creation of the "Init" thread), vexu_run. The
// "Init" thread calls vexu_background when start-up is done.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Before the scheduler only: thread scrub queue, log, record registry.
void vexu_init(void);
// Before the scheduler only: starts it. Returns only if the scheduler stops.
void vexu_run(void);
// Runs the thread scrubber for ever.
void vexu_background(void) __attribute__((noreturn));

VEXU_EXTERN_C_END
