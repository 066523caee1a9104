/*
 * The network processor's crypto engine: AES, ECDSA, HMAC, SHA and key
 * wrapping. A key is given plain (SL_SI91X_TRANSPARENT_KEY) or in the form the
 * engine wrapped it into (SL_SI91X_WRAPPED_KEY, with the wrap IV it was
 * wrapped with).
 */
#ifndef SL_SI91X_CRYPTO_H
#define SL_SI91X_CRYPTO_H

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_IV_SIZE 16
#define SL_SI91X_KEY_BUFFER_SIZE 32
#define SL_SI91X_MAX_DATA_SIZE_IN_BYTES 1400

typedef enum { SL_SI91X_TRANSPARENT_KEY = 0, SL_SI91X_WRAPPED_KEY = 1 } sl_si91x_crypto_key_type_t;
typedef enum { SL_SI91X_WRAP_IV_ECB_MODE = 0, SL_SI91X_WRAP_IV_CBC_MODE = 1 } sl_si91x_wrap_iv_mode_t;

/* AES */
typedef enum { SL_SI91X_AES_CBC = 1, SL_SI91X_AES_ECB = 2, SL_SI91X_AES_CTR = 3 } sl_si91x_aes_mode_t;
typedef enum { SL_SI91X_AES_ENCRYPT = 0, SL_SI91X_AES_DECRYPT = 1 } sl_si91x_aes_type_t;

typedef struct {
  uint32_t key_size; /* the plain key's size: 16, 24 or 32 */
  uint32_t key_slot;
  uint32_t wrap_iv_mode;
  uint8_t wrap_iv[SL_SI91X_IV_SIZE];
  uint8_t key_buffer[SL_SI91X_KEY_BUFFER_SIZE];
  uint32_t key_type; /* sl_si91x_crypto_key_type_t */
} sl_si91x_aes_key_config_t;

typedef struct {
  uint32_t aes_mode;        /* sl_si91x_aes_mode_t */
  uint32_t encrypt_decrypt; /* sl_si91x_aes_type_t */
  const uint8_t* msg;
  uint16_t msg_length;
  const uint8_t* iv;
  sl_si91x_aes_key_config_t key_config;
} sl_si91x_aes_config_t;

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);

/* ECDSA */
typedef enum { SL_SI91X_ECDSA_GENERATE_SIGN = 0, SL_SI91X_ECDSA_VERIFY_SIGN = 1 } sl_si91x_ecdsa_operation_t;
typedef enum { SL_SI91X_ECC_SECP224R1 = 1, SL_SI91X_ECC_SECP256R1 = 2 } sl_si91x_ecdsa_curve_t;
typedef enum {
  SL_SI91X_ECDSA_SHA_256 = 1,
  SL_SI91X_ECDSA_SHA_384 = 2,
  SL_SI91X_ECDSA_SHA_512 = 3
} sl_si91x_ecdsa_sha_mode_t;

typedef struct {
  uint32_t key_type;
  uint32_t key_size;
  uint32_t key_slot;
  uint32_t wrap_iv_mode;
  uint8_t wrap_iv[SL_SI91X_IV_SIZE];
} sl_si91x_ecdsa_key_config_t;

typedef struct {
  uint32_t ecdsa_operation; /* sl_si91x_ecdsa_operation_t */
  uint32_t curve_id;        /* sl_si91x_ecdsa_curve_t */
  uint32_t sha_mode;        /* sl_si91x_ecdsa_sha_mode_t */
  const uint8_t* msg;
  uint16_t msg_length;
  uint8_t* private_key;
  uint32_t private_key_length;
  uint8_t* public_key;
  uint32_t public_key_length;
  uint8_t* signature;
  uint8_t signature_length;
  sl_si91x_ecdsa_key_config_t key_config;
  uint8_t msg_is_digest; /* signing: msg is already the sha_mode digest */
} sl_si91x_ecdsa_config_t;

/* Signing writes the DER signature to `output` and its length to
 * signature_length; verifying writes a reply whose first byte is 1 when the
 * signature is valid (SL_SI91X_ECDSA_VERIFY_REPLY_SIZE bytes). */
#define SL_SI91X_ECDSA_VERIFY_REPLY_SIZE 4
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);

/* HMAC */
typedef enum {
  SL_SI91X_HMAC_SHA_1 = 1,
  SL_SI91X_HMAC_SHA_256 = 2,
  SL_SI91X_HMAC_SHA_384 = 3,
  SL_SI91X_HMAC_SHA_512 = 4
} sl_si91x_hmac_mode_t;

typedef struct {
  uint32_t key_type;
  uint32_t key_size;
  uint32_t key_slot;
  uint32_t wrap_iv_mode;
  uint8_t wrap_iv[SL_SI91X_IV_SIZE];
  const uint8_t* key;
} sl_si91x_hmac_key_config_t;

typedef struct {
  uint32_t hmac_mode; /* sl_si91x_hmac_mode_t */
  const uint8_t* msg;
  uint32_t msg_length;
  sl_si91x_hmac_key_config_t key_config;
} sl_si91x_hmac_config_t;

sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output);

/* SHA */
typedef enum {
  SL_SI91X_SHA_1 = 1,
  SL_SI91X_SHA_256 = 2,
  SL_SI91X_SHA_384 = 3,
  SL_SI91X_SHA_512 = 4,
  SL_SI91X_SHA_224 = 5
} sl_si91x_sha_mode_t;

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);

/* Key wrapping. Without padding the wrapped key is key_size rounded up to 16
 * bytes and key_size stays; with padding (HMAC keys) key_size becomes the
 * padded length for hmac_sha_mode. */
typedef struct {
  uint32_t key_type;
  uint32_t padding;
  uint32_t hmac_sha_mode; /* sl_si91x_hmac_mode_t */
  uint32_t key_size;
  uint32_t wrap_iv_mode;
  uint8_t wrap_iv[SL_SI91X_IV_SIZE];
  uint8_t key_buffer[SL_SI91X_MAX_DATA_SIZE_IN_BYTES];
} sl_si91x_wrap_config_t;

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

#ifdef __cplusplus
}
#endif

#endif /* SL_SI91X_CRYPTO_H */
