// The hardware random number generator.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Opens the generator's clock.
void vexu_hal_random_init(void);
// Fills `buf` with `len` random bytes: starts the generator, reads it 4 bytes
// at a time, and stops it. Thread context; calls from several threads are
// serialised.
void vexu_hal_random_fill_buf(uint8_t* buf, uint32_t len);

VEXU_EXTERN_C_END
