// Debug hook of the target.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Called by the crash routine before it parks the core; nothing to do here.
void vexu_hal_debug_enable(void);

VEXU_EXTERN_C_END
