// The network processor's key location as a PSA secure-element driver. The
// PSA core hands a key of this location to the driver by slot number; the
// driver keeps the wrapped private key bytes of each slot and signs a digest
// with them on the engine, which unwraps the key itself. Only volatile ECC
// key pairs of the SECP-R1 curves the engine knows (224 and 256 bits) are
// taken, and only by import: nothing here survives a reset.
#include "sl_si91x_psa_driver.h"

#include <cstring>

#include "mbedtls/asn1.h"
#include "mbedtls/platform_util.h"
#include "psa/crypto.h"
#include "psa/crypto_se_driver.h"

namespace {

constexpr size_t kSlots = 8;
constexpr size_t kWrappedKeySize = 32;  // the engine's wrapped form of a 224 or 256-bit key
constexpr size_t kMaxDerSignature = 80;

struct Slot {
  bool used;
  size_t bits;
  uint8_t wrapped[kWrappedKeySize];
};

Slot slots[kSlots];
uint8_t wrap_iv[SL_SI91X_IV_SIZE];

Slot* slot_at(psa_key_slot_number_t number) { return number < kSlots && slots[number].used ? &slots[number] : nullptr; }

void release(Slot* slot) { mbedtls_platform_zeroize(slot, sizeof *slot); }

bool engine_sha(psa_algorithm_t hash, uint32_t* mode) {
  switch (hash) {
    case PSA_ALG_SHA_256: *mode = SL_SI91X_ECDSA_SHA_256; return true;
    case PSA_ALG_SHA_384: *mode = SL_SI91X_ECDSA_SHA_384; return true;
    case PSA_ALG_SHA_512: *mode = SL_SI91X_ECDSA_SHA_512; return true;
    default: return false;
  }
}

// One INTEGER of a DER signature into `size` big-endian bytes.
bool read_integer(unsigned char** p, const unsigned char* end, uint8_t* out, size_t size) {
  size_t length = 0;
  if (mbedtls_asn1_get_tag(p, end, &length, MBEDTLS_ASN1_INTEGER) != 0 || length == 0) return false;
  const unsigned char* bytes = *p;
  *p += length;
  while (length > size && *bytes == 0) {
    ++bytes;
    --length;
  }
  if (length > size) return false;
  memset(out, 0, size - length);
  memcpy(out + size - length, bytes, length);
  return true;
}

// The engine's DER signature as PSA's r || s, `size` bytes each.
bool der_to_raw(uint8_t* der, size_t der_length, uint8_t* raw, size_t size) {
  unsigned char* p = der;
  const unsigned char* end = der + der_length;
  size_t length = 0;
  if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
      p + length != end) {
    return false;
  }
  return read_integer(&p, end, raw, size) && read_integer(&p, end, raw + size, size) && p == end;
}

psa_status_t allocate(psa_drv_se_context_t*, void*, const psa_key_attributes_t* attributes,
                      psa_key_creation_method_t method, psa_key_slot_number_t* number) {
  const size_t bits = psa_get_key_bits(attributes);
  if (method != PSA_KEY_CREATION_IMPORT || !PSA_KEY_LIFETIME_IS_VOLATILE(psa_get_key_lifetime(attributes)) ||
      psa_get_key_type(attributes) != PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1) ||
      (bits != 224 && bits != 256)) {
    return PSA_ERROR_NOT_SUPPORTED;
  }
  for (size_t i = 0; i < kSlots; ++i) {
    if (!slots[i].used) {
      slots[i].used = true;  // claimed until the import fills it or the key is destroyed
      slots[i].bits = bits;
      *number = i;
      return PSA_SUCCESS;
    }
  }
  return PSA_ERROR_INSUFFICIENT_MEMORY;
}

psa_status_t import(psa_drv_se_context_t*, psa_key_slot_number_t number, const psa_key_attributes_t*,
                    const uint8_t* data, size_t length, size_t* bits) {
  Slot* slot = slot_at(number);
  if (slot == nullptr) return PSA_ERROR_CORRUPTION_DETECTED;
  if (data == nullptr || length != kWrappedKeySize) {
    release(slot);  // the core leaves a failed creation's slot to the driver
    return PSA_ERROR_INVALID_ARGUMENT;
  }
  memcpy(slot->wrapped, data, kWrappedKeySize);
  *bits = slot->bits;
  return PSA_SUCCESS;
}

psa_status_t destroy(psa_drv_se_context_t*, void*, psa_key_slot_number_t number) {
  Slot* slot = slot_at(number);
  if (slot == nullptr) return PSA_ERROR_DOES_NOT_EXIST;
  release(slot);
  return PSA_SUCCESS;
}

psa_status_t sign(psa_drv_se_context_t*, psa_key_slot_number_t number, psa_algorithm_t alg, const uint8_t* hash,
                  size_t hash_length, uint8_t* signature, size_t signature_size, size_t* signature_length) {
  Slot* slot = slot_at(number);
  if (slot == nullptr) return PSA_ERROR_CORRUPTION_DETECTED;
  uint32_t sha_mode = 0;
  if (!PSA_ALG_IS_RANDOMIZED_ECDSA(alg) || !engine_sha(PSA_ALG_SIGN_GET_HASH(alg), &sha_mode)) {
    return PSA_ERROR_NOT_SUPPORTED;
  }
  if (hash == nullptr || hash_length != PSA_HASH_LENGTH(PSA_ALG_SIGN_GET_HASH(alg))) {
    return PSA_ERROR_INVALID_ARGUMENT;
  }
  const size_t half = PSA_BITS_TO_BYTES(slot->bits);
  if (signature_size < 2 * half) return PSA_ERROR_BUFFER_TOO_SMALL;

  sl_si91x_ecdsa_config_t config = {};
  config.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
  config.curve_id = slot->bits == 224 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
  config.sha_mode = sha_mode;
  config.msg = hash;
  config.msg_length = static_cast<uint16_t>(hash_length);
  config.msg_is_digest = 1;
  config.private_key = slot->wrapped;
  config.private_key_length = kWrappedKeySize;
  config.signature_length = kMaxDerSignature;
  config.key_config.key_type = SL_SI91X_WRAPPED_KEY;
  config.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  memcpy(config.key_config.wrap_iv, wrap_iv, sizeof wrap_iv);

  uint8_t der[kMaxDerSignature] = {};
  if (sl_si91x_ecdsa(&config, der) != SL_STATUS_OK) return PSA_ERROR_HARDWARE_FAILURE;
  if (config.signature_length > sizeof der || !der_to_raw(der, config.signature_length, signature, half)) {
    return PSA_ERROR_HARDWARE_FAILURE;
  }
  *signature_length = 2 * half;
  return PSA_SUCCESS;
}

const psa_drv_se_key_management_t kKeyManagement = {
    allocate, nullptr, import, nullptr, destroy, nullptr, nullptr,
};
const psa_drv_se_asymmetric_t kAsymmetric = {sign, nullptr, nullptr, nullptr};
psa_drv_se_t methods() {
  psa_drv_se_t m = {};
  m.hal_version = PSA_DRV_SE_HAL_VERSION;
  m.key_management = &kKeyManagement;
  m.asymmetric = &kAsymmetric;
  return m;
}
const psa_drv_se_t kMethods = methods();

}  // namespace

extern "C" {

sl_status_t sl_si91x_psa_driver_register(const uint8_t iv[SL_SI91X_IV_SIZE]) {
  if (iv == nullptr) return SL_STATUS_NULL_POINTER;
  memcpy(wrap_iv, iv, sizeof wrap_iv);
  psa_status_t status = psa_register_se_driver(SL_SI91X_PSA_KEY_LOCATION, &kMethods);
  return status == PSA_SUCCESS || status == PSA_ERROR_ALREADY_EXISTS ? SL_STATUS_OK : SL_STATUS_FAIL;
}

}  // extern "C"
