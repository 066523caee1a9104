// Debug hook: nothing to enable on this target.

#include "vexu_hal/vexu_hal_debug.h"

extern "C" void vexu_hal_debug_enable(void) {}
