// The kernel's tick on this target.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Logs "Init OK".
void vexu_hal_os_init(void);
// The SysTick interrupt's work: forwards the tick to the kernel once the
// scheduler has started; a tick before that is dropped.
void vexu_hal_os_tick(void);

VEXU_EXTERN_C_END
