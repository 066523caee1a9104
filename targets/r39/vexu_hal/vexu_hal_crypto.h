// Crypto on the network processor's engine: AES, ECDSA, HMAC and SHA, and key
// wrapping, so that a key can be stored wrapped and used by the engine
// without the plain key being handed back.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum {
  VexuHalCryptoAesModeCBC = 0,
  VexuHalCryptoAesModeECB = 1,
  VexuHalCryptoAesModeCTR = 2,
} VexuHalCryptoAesMode;

typedef enum {
  VexuHalCryptoEcdsaModeSha256 = 0,
  VexuHalCryptoEcdsaModeSha384 = 1,
  VexuHalCryptoEcdsaModeSha512 = 2,
} VexuHalCryptoEcdsaMode;

typedef enum {
  VexuHalCryptoHmacShaModeSha1 = 0,
  VexuHalCryptoHmacShaModeSha256 = 1,
  VexuHalCryptoHmacShaModeSha384 = 2,
  VexuHalCryptoHmacShaModeSha512 = 3,
} VexuHalCryptoHmacShaMode;

typedef enum {
  VexuHalCryptoShaModeSha1 = 0,
  VexuHalCryptoShaModeSha256 = 1,
  VexuHalCryptoShaModeSha384 = 2,
  VexuHalCryptoShaModeSha512 = 3,
  VexuHalCryptoShaModeSha244 = 4,  // SHA-224
  VexuHalCryptoShaModeMAX = 5,
} VexuHalCryptoShaMode;

typedef enum {
  VexuHalCryptoWrappingModeOff = 0,  // the key given is plain
  VexuHalCryptoWrappingModeOn = 1,   // the key given is the engine's wrapped form
} VexuHalCryptoWrappingMode;

// The IV of every wrapped key on the device (16 characters). Stored keys
// depend on it: it must never change.
#define VEXU_HAL_CRYPTO_WRAP_IV "VexuWrapIV-2024!"

typedef struct VexuHalCryptoAes VexuHalCryptoAes;
typedef struct VexuHalCryptoEcdsa VexuHalCryptoEcdsa;
typedef struct VexuHalCryptoHmac VexuHalCryptoHmac;

VexuHalCryptoAes* vexu_hal_crypto_aes_init(VexuHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexuHalCryptoWrappingMode wrapping_mode);
bool vexu_hal_crypto_aes_encrypt(VexuHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool vexu_hal_crypto_aes_decrypt(VexuHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
void vexu_hal_crypto_aes_deinit(VexuHalCryptoAes* handle);

VexuHalCryptoEcdsa* vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_mode,
                                                    VexuHalCryptoWrappingMode wrapping_mode);
VexuHalCryptoEcdsa* vexu_hal_crypto_ecdsa_verify_init(VexuHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_mode);
bool vexu_hal_crypto_ecdsa_sign(VexuHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
bool vexu_hal_crypto_ecdsa_verify(VexuHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length, uint8_t* signature,
                                  uint16_t signature_length);
void vexu_hal_crypto_ecdsa_deinit(VexuHalCryptoEcdsa* handle);

VexuHalCryptoHmac* vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexuHalCryptoWrappingMode wrapping_mode);
bool vexu_hal_crypto_hmac_digest(VexuHalCryptoHmac* handle, uint8_t* input, uint16_t input_length, uint8_t* output,
                                 size_t output_length);
void vexu_hal_crypto_hmac_deinit(VexuHalCryptoHmac* handle);

bool vexu_hal_crypto_sha(VexuHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

// Both stop the system when the engine fails (the key store uses the
// _checked variants, which report the failure instead).
void vexu_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
void vexu_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, VexuHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);
bool vexu_hal_crypto_wrap_key_checked(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
bool vexu_hal_crypto_hmac_wrap_key_checked(uint32_t key_size, uint8_t* key, VexuHalCryptoHmacShaMode hmac_sha_mode,
                                           uint8_t* wrapped_key, size_t* wrapped_key_size);

// The length the engine gives a wrapped HMAC key of `key_size` bytes.
size_t vexu_hal_crypto_hmac_wrapped_size(uint32_t key_size, VexuHalCryptoHmacShaMode hmac_sha_mode);

VEXU_EXTERN_C_END
