// What the key store's two files share (not for the store's users).
#pragma once

#include <stdlib.h>
#include <string.h>

#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

#define TAG "VexuHalCryptoStorage"

namespace vexu_hal_crypto_storage_detail {

// A record handed to the store is one it allocated.
inline void check_record(const VexuHalCryptoKey* key) {
  vexu_check(key != NULL);
  vexu_check(key->header.magic_number == VEXU_HAL_CRYPTO_KEY_MAGIC);
}

// Key material never stays behind in a freed block.
inline void wipe_and_free(void* buffer, size_t size) {
  memset(buffer, 0, size);
  free(buffer);
}

// Gives the CSR at the end of `buffer` (its last *length bytes) its
// signature algorithm without the NULL parameter the writer may add; a CSR
// already without it, or signed with another algorithm, stays as it is.
// False (nothing changed) when the bytes do not parse as a signed request.
bool drop_null_parameter(uint8_t* buffer, size_t size, int* length);

}  // namespace vexu_hal_crypto_storage_detail
