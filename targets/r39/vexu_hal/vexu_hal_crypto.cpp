// The crypto front end: builds the engine's request records, checks the
// caller's arguments and turns the engine's statuses into a result and one
// error line.
#include "vexu_hal/vexu_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include <array>

#include "sl_si91x_crypto.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"

// AES, ECDSA and HMAC work runs in three steps: an init call allocates a handle with mode and key
// settings, run calls fill in the message fields and hand the same record to the engine, and a
// deinit call frees it. Since every run writes into the handle, two runs must not share one at the
// same time. SHA and key wrapping keep no handle; wrapping builds a temporary request and destroys
// it before returning. Bad modes and sizes stop the system, while an engine failure comes back as
// false, except in the two wrap functions without _checked, which stop there too.
#define TAG "Crypto"

// The engine's request record is the whole handle. AES holds its own copy of the key inside it,
// whereas the ECDSA and HMAC records hold only a pointer to the caller's key.
struct VexuHalCryptoAes {
  sl_si91x_aes_config_t config;
};
struct VexuHalCryptoEcdsa {
  sl_si91x_ecdsa_config_t config;
};
struct VexuHalCryptoHmac {
  sl_si91x_hmac_config_t config;
};

namespace {

// One byte longer than the IV because the string literal brings its terminating zero. The copies
// below take SL_SI91X_IV_SIZE bytes, so the terminator never reaches the engine.
constexpr uint8_t wrap_iv[SL_SI91X_IV_SIZE + 1] = VEXU_HAL_CRYPTO_WRAP_IV;
// Holds SL_SI91X_IV_SIZE at 16; an SDK with another IV size fails to build here instead of
// changing how stored keys are wrapped.
static_assert(sizeof wrap_iv == 17, "16 characters");

// Indexed by VexuHalCryptoAesMode, so the order must follow that enum. The tables below follow
// their own enums in the same way.
constexpr std::array<uint32_t, 3> kAesModes = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
constexpr std::array<uint32_t, 3> kEcdsaModes = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                 SL_SI91X_ECDSA_SHA_512};
constexpr std::array<uint32_t, 4> kHmacModes = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                                SL_SI91X_HMAC_SHA_512};
// SHA-224 stands last because its enum value is 4, after SHA-512.
constexpr std::array<uint32_t, 5> kShaModes = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                               SL_SI91X_SHA_224};
// Runs parallel to kHmacModes: entry 1 is SHA-256 with 32 bytes. Reordering one table without the
// other would make the length checks accept the wrong size.
constexpr std::array<size_t, 4> kHmacDigestSizes = {20, 32, 48, 64};
constexpr std::array<size_t, 5> kShaDigestSizes = {20, 32, 48, 64, 28};

template <typename T>
T* alloc_handle(const char* failure) {
  // Zeroed memory gives every field an init function does not set a defined value. No constructor
  // runs, so T must stay a plain struct.
  T* handle = static_cast<T*>(calloc(1, sizeof(T)));
  if (handle == nullptr) vexu_crash(failure);
  return handle;
}

// Maps back from the SDK's mode, since the handle keeps that value and not the enum. An unknown
// mode gives 0.
size_t hmac_digest_size(uint32_t sdk_mode) {
  for (size_t i = 0; i < kHmacModes.size(); ++i) {
    if (kHmacModes[i] == sdk_mode) return kHmacDigestSizes[i];
  }
  return 0;
}

// Shared by encryption and decryption. `error` is used as the log format, so it must hold exactly
// one conversion for an unsigned long.
bool aes_run(VexuHalCryptoAes* handle, uint32_t direction, uint8_t* iv, uint8_t* input, uint16_t input_length,
             uint8_t* output, const char* error) {
  vexu_assert(handle != NULL);
  vexu_assert(input != NULL);
  // Whole blocks are required in every mode, CTR included: 32 passes, 20 does not. Padding, and
  // splitting input above the engine's maximum, are left to the caller.
  vexu_assert(input_length % 16 == 0);
  vexu_assert(input_length <= SL_SI91X_MAX_DATA_SIZE_IN_BYTES);
  // ECB uses no IV, so only the other modes insist on one.
  if (handle->config.aes_mode != SL_SI91X_AES_ECB) vexu_check(iv != NULL);
  // Direction, message and IV are set afresh on each run, so one handle can serve both encryption
  // and decryption.
  handle->config.encrypt_decrypt = direction;
  handle->config.msg = input;
  handle->config.msg_length = input_length;
  handle->config.iv = iv;
  sl_status_t status = sl_si91x_aes(&handle->config, output);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, error, (unsigned long)status);
    return false;
  }
  return true;
}

// Common part of both wrap requests; the caller adds `padding` and, for HMAC, the hash mode. The
// key is copied in, so the caller's buffer is not referenced afterwards. Release the result with
// free_wrap_request.
sl_si91x_wrap_config_t* wrap_request(uint32_t key_size, const uint8_t* key) {
  auto* request = static_cast<sl_si91x_wrap_config_t*>(calloc(1, sizeof(sl_si91x_wrap_config_t)));
  request->key_type = 0;
  request->key_size = key_size;
  request->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  memcpy(request->key_buffer, key, key_size);
  memcpy(request->wrap_iv, wrap_iv, SL_SI91X_IV_SIZE);
  return request;
}

void free_wrap_request(sl_si91x_wrap_config_t* request) {
  memset(request, 0, sizeof *request);
  free(request);
}

}  // namespace

extern "C" {

VexuHalCryptoAes* vexu_hal_crypto_aes_init(VexuHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexuHalCryptoWrappingMode wrapping_mode) {
  vexu_check((size_t)mode < kAesModes.size());
  vexu_check(key != NULL);
  auto* handle = alloc_handle<VexuHalCryptoAes>("Failed to allocate memory for AES handle");
  sl_si91x_aes_config_t& c = handle->config;
  c.aes_mode = kAesModes[mode];
  c.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
  c.msg = NULL;
  c.msg_length = 0;
  c.iv = NULL;
  // Must come before the copies below, which rely on the size being one of these three.
  if (key_size != 16 && key_size != 24 && key_size != 32) vexu_crash("Invalid key size");
  // Stays the plain key's size even when the key is wrapped: a wrapped 24-byte key is announced as
  // 24 although 32 bytes are copied.
  c.key_config.key_size = (uint32_t)key_size;
  c.key_config.key_slot = 0;
  c.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  memcpy(c.key_config.wrap_iv, wrap_iv, SL_SI91X_IV_SIZE);
  if (wrapping_mode == VexuHalCryptoWrappingModeOn) {
    // Wrapping works in 16-byte blocks, so 24 bytes become 32. With wrapping on, `key` must
    // therefore have 32 readable bytes for a 24-byte key.
    memcpy(c.key_config.key_buffer, key, key_size == 16 ? 16 : 32);
    c.key_config.key_type = SL_SI91X_WRAPPED_KEY;
  } else {
    memcpy(c.key_config.key_buffer, key, key_size);
    c.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
  }
  return handle;
}

bool vexu_hal_crypto_aes_encrypt(VexuHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
  return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output,
                 "AES encryption failed, Error Code : 0x%08lX");
}

bool vexu_hal_crypto_aes_decrypt(VexuHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
  return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output,
                 "AES decryption failed, Error Code : 0x%08lX");
}

void vexu_hal_crypto_aes_deinit(VexuHalCryptoAes* handle) { free(handle); }

VexuHalCryptoEcdsa* vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_mode,
                                                    VexuHalCryptoWrappingMode wrapping_mode) {
  vexu_check((size_t)mode < kEcdsaModes.size());
  auto* handle = alloc_handle<VexuHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
  sl_si91x_ecdsa_config_t& c = handle->config;
  c.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
  // `key_mode` is the private key's plain length in bytes and selects the curve: 28 for P-224, 32
  // for P-256.
  if (key_mode == 28) {
    c.curve_id = SL_SI91X_ECC_SECP224R1;
  } else if (key_mode == 32) {
    c.curve_id = SL_SI91X_ECC_SECP256R1;
  } else {
    vexu_crash("Invalid key size");
  }
  c.sha_mode = kEcdsaModes[mode];
  // Only the pointer is stored: the key buffer must stay valid and unchanged until the last
  // signature made with this handle.
  c.private_key = key;
  c.private_key_length = key_mode;
  c.public_key = NULL;
  c.public_key_length = 0;
  c.signature_length = 0;
  if (wrapping_mode == VexuHalCryptoWrappingModeOn) {
    c.key_config.key_type = SL_SI91X_WRAPPED_KEY;
    // Replaces the length set above, since a wrapped key fills whole 16-byte blocks: a 28-byte key
    // takes 32, and a 32-byte key keeps its size.
    c.private_key_length = 32;
    c.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(c.key_config.wrap_iv, wrap_iv, SL_SI91X_IV_SIZE);
  } else {
    c.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
  }
  return handle;
}

VexuHalCryptoEcdsa* vexu_hal_crypto_ecdsa_verify_init(VexuHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_mode) {
  vexu_check((size_t)mode < kEcdsaModes.size());
  auto* handle = alloc_handle<VexuHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
  sl_si91x_ecdsa_config_t& c = handle->config;
  c.ecdsa_operation = SL_SI91X_ECDSA_VERIFY_SIGN;
  // Public keys are uncompressed points, one format byte and two coordinates: 1 + 2 * 28 = 57 for
  // P-224, 1 + 2 * 32 = 65 for P-256.
  if (key_mode == 57) {
    c.curve_id = SL_SI91X_ECC_SECP224R1;
  } else if (key_mode == 65) {
    c.curve_id = SL_SI91X_ECC_SECP256R1;
  } else {
    vexu_crash("Invalid key size");
  }
  c.sha_mode = kEcdsaModes[mode];
  // Kept by pointer like the private key, so it must outlive the handle's use.
  c.public_key = key;
  c.public_key_length = key_mode;
  c.private_key = NULL;
  c.private_key_length = 0;
  c.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
  return handle;
}

bool vexu_hal_crypto_ecdsa_sign(VexuHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
  vexu_check(handle != NULL && input != NULL && output != NULL && output_length != NULL);
  // A handle from verify_init has no private key and stops here; the verify function refuses a
  // signing handle in the same way.
  vexu_check(handle->config.private_key != NULL && handle->config.private_key_length != 0);
  handle->config.msg = input;
  handle->config.msg_length = input_length;
  // `*output_length` works both ways: the caller's value goes in through this field, and on
  // success the field's value after the call is passed back. On failure the caller's value stays
  // as it was.
  handle->config.signature_length = (uint8_t)(*output_length & 0xFF);
  sl_status_t status = sl_si91x_ecdsa(&handle->config, output);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to sign data, Error Code : 0x%08lX", (unsigned long)status);
    return false;
  }
  *output_length = handle->config.signature_length;
  return true;
}

bool vexu_hal_crypto_ecdsa_verify(VexuHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length, uint8_t* signature,
                                  uint16_t signature_length) {
  vexu_check(handle != NULL && input != NULL && signature != NULL);
  vexu_check(handle->config.public_key != NULL && handle->config.public_key_length != 0);
  // The length travels in one byte: a longer signature cannot be the engine's.
  if (signature_length > 0xFF) {
    VEXU_LOG_D(TAG, "Failed to verify data");
    return false;
  }
  // Verification writes its verdict here instead of a signature. Starting from zero, a reply left
  // unwritten counts as a mismatch.
  uint8_t reply[SL_SI91X_ECDSA_VERIFY_REPLY_SIZE] = {};
  handle->config.msg = input;
  handle->config.msg_length = input_length;
  handle->config.signature = signature;
  handle->config.signature_length = (uint8_t)signature_length;
  sl_status_t status = sl_si91x_ecdsa(&handle->config, reply);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to verify data, Error Code : 0x%08lX", (unsigned long)status);
    return false;
  }
  // An OK status says only that the engine ran; the verdict is the first reply byte, where 1 means
  // the signature matches. A mismatch is an ordinary outcome, hence the debug log level.
  if (reply[0] != 1) {
    VEXU_LOG_D(TAG, "Failed to verify data");
    return false;
  }
  return true;
}

// Frees the record only; the key buffer it points to still belongs to the caller. A null handle is
// harmless, as free ignores it.
void vexu_hal_crypto_ecdsa_deinit(VexuHalCryptoEcdsa* handle) { free(handle); }

VexuHalCryptoHmac* vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexuHalCryptoWrappingMode wrapping_mode) {
  vexu_check((size_t)mode < kHmacModes.size());
  auto* handle = alloc_handle<VexuHalCryptoHmac>("Failed to allocate memory for HMAC handle");
  sl_si91x_hmac_config_t& c = handle->config;
  c.hmac_mode = kHmacModes[mode];
  c.msg = NULL;
  c.msg_length = 0;
  if (wrapping_mode == VexuHalCryptoWrappingModeOn) {
    c.key_config.key_type = SL_SI91X_WRAPPED_KEY;
    c.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(c.key_config.wrap_iv, wrap_iv, SL_SI91X_IV_SIZE);
  } else {
    c.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
  }
  c.key_config.key_size = (uint32_t)key_size;
  // Not copied: the buffer must live as long as the handle is used. `key_size` is passed on as
  // given, with no rounding for a wrapped key.
  c.key_config.key = key;
  c.key_config.key_slot = 0;
  return handle;
}

bool vexu_hal_crypto_hmac_digest(VexuHalCryptoHmac* handle, uint8_t* input, uint16_t input_length, uint8_t* output,
                                 size_t output_length) {
  vexu_check(handle != NULL && input != NULL && output != NULL);
  // The length must match exactly, so a truncated HMAC cannot be requested: a SHA-256 handle takes
  // 32 and nothing else.
  vexu_check(output_length == hmac_digest_size(handle->config.hmac_mode));
  handle->config.msg = input;
  handle->config.msg_length = input_length;
  sl_status_t status = sl_si91x_hmac(&handle->config, output);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to compute HMAC, , Error Code : 0x%08lX", (unsigned long)status);
    return false;
  }
  return true;
}

void vexu_hal_crypto_hmac_deinit(VexuHalCryptoHmac* handle) { free(handle); }

bool vexu_hal_crypto_sha(VexuHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
  // Guards both table lookups below; VexuHalCryptoShaModeMAX, which is 5, is refused as well.
  if ((size_t)sha_mode > VexuHalCryptoShaModeSha244) vexu_crash("Invalid SHA mode");
  vexu_assert(msg != NULL);
  // An empty message is refused here, unlike in the HMAC function, which accepts length 0.
  vexu_assert(msg_length != 0);
  vexu_assert(digest != NULL);
  vexu_assert(digest_length == kShaDigestSizes[sha_mode]);
  sl_status_t status = sl_si91x_sha((uint8_t)kShaModes[sha_mode], msg, msg_length, digest);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed, Error Code : 0x%08lX", (unsigned long)status);
    return false;
  }
  return true;
}

bool vexu_hal_crypto_wrap_key_checked(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
  vexu_assert(key != NULL);
  vexu_assert(wrapped_key != NULL);
  vexu_check(key_size <= SL_SI91X_MAX_DATA_SIZE_IN_BYTES);
  sl_si91x_wrap_config_t* request = wrap_request(key_size, key);
  request->padding = 0;
  sl_status_t status = sl_si91x_wrap(request, wrapped_key);
  // Without padding the size in the request must come back unchanged; the HMAC variant instead
  // reads its result from this same field.
  if (request->key_size != key_size) vexu_crash("Invalid key size");
  free_wrap_request(request);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to wrap key: 0x%08lX", (unsigned long)status);
    return false;
  }
  return true;
}

// Differs from the plain variant in asking for padding that depends on the hash, so the wrapped
// length can exceed the key's length rounded up to 16. `wrapped_key` must have room for
// vexu_hal_crypto_hmac_wrapped_size bytes.
bool vexu_hal_crypto_hmac_wrap_key_checked(uint32_t key_size, uint8_t* key, VexuHalCryptoHmacShaMode hmac_sha_mode,
                                           uint8_t* wrapped_key, size_t* wrapped_key_size) {
  vexu_assert(key != NULL);
  vexu_assert(wrapped_key != NULL);
  vexu_check(key_size <= SL_SI91X_MAX_DATA_SIZE_IN_BYTES);
  vexu_check((size_t)hmac_sha_mode < kHmacModes.size());
  sl_si91x_wrap_config_t* request = wrap_request(key_size, key);
  request->padding = 1;
  request->hmac_sha_mode = kHmacModes[hmac_sha_mode];
  sl_status_t status = sl_si91x_wrap(request, wrapped_key);
  // Has to be read before the request is freed. It is written even when wrapping failed, so
  // callers must look at the returned bool first.
  if (wrapped_key_size != NULL) *wrapped_key_size = request->key_size;
  free_wrap_request(request);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to wrap key: 0x%08lX", (unsigned long)status);
    return false;
  }
  return true;
}

void vexu_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
  if (!vexu_hal_crypto_wrap_key_checked(key_size, key, wrapped_key)) vexu_crash("Failed to wrap key");
}

void vexu_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, VexuHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
  if (!vexu_hal_crypto_hmac_wrap_key_checked(key_size, key, hmac_sha_mode, wrapped_key, wrapped_key_size)) {
    vexu_crash("Failed to wrap key");
  }
}

// Lets the key store work out a record's space before anything is wrapped, so it must agree with
// the length the engine reports.
size_t vexu_hal_crypto_hmac_wrapped_size(uint32_t key_size, VexuHalCryptoHmacShaMode hmac_sha_mode) {
  const bool long_block =
      hmac_sha_mode == VexuHalCryptoHmacShaModeSha384 || hmac_sha_mode == VexuHalCryptoHmacShaModeSha512;
  // One more than the hash's block size, which is 128 bytes for SHA-384 and SHA-512 and 64 for the
  // others. A key of exactly one block still takes the 16-byte rounding.
  const uint32_t limit = long_block ? 129 : 65;
  const uint32_t unit = long_block ? 128 : 64;
  // With SHA-256, 20 bytes give 32 and 64 stay 64; with SHA-512, 100 give 112.
  if (key_size < limit) return (key_size + 15u) / 16u * 16u;
  // Longer keys round up to whole hash blocks: 65 bytes give 128 with SHA-256, and 129 give 256
  // with SHA-512.
  return (key_size + unit - 1) / unit * unit;
}

}  // extern "C"
