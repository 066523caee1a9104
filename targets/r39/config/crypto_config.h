// Settings of the crypto front end and key store.
#pragma once

#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// The key the TRNG is programmed with before every random read (four words).
extern const uint32_t crypto_config_trng_key[4];

VEXU_EXTERN_C_END
