// "crypto": the key store by hand from the shell: dump the raw region, wipe a
// partition, write, read and list records, generate keys and a P-256 key
// with its certificate signing request. Every sub-command ends with
// "RET: 0" or "RET: 1".
//
// Secret key material (plain symmetric and private keys) is never printed:
// `read` and `dump` show its bytes as "**".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vexu/core/base.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

void crypto_command(PipeSide* pipe, VexuString* args, void* context);
void crypto_command_print_usage(void);
void crypto_command_show_status(VexuHalCryptoStatus status, const VexuHalCryptoKey* key, const char* name);
const char* crypto_command_show_type(VexuHalCryptoKeyType type);

// The record's data are a secret in the clear: a plain symmetric or private
// key, or the Matter attestation key.
bool crypto_command_is_secret(uint32_t type, uint32_t id, uint32_t flags);

VEXU_EXTERN_C_END
