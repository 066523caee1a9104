// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, register inverted
// before and after), as used by the key store's records.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Continues `crc` (0 to start a new one; the previous result to chain
// buffers) over `size` bytes of `buffer`. With size 0 the result is `crc`
// unchanged and `buffer` may be NULL.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

VEXU_EXTERN_C_END
