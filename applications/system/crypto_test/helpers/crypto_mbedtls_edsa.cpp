// ECDSA through mbedTLS's PSA layer: a plain key imported and its public key
// checked, then signing with the wrapped key on the chip's own key location,
// and verification with the exported public key.
#include <stdio.h>
#include <string.h>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "psa/crypto.h"
#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

using namespace crypto_vectors;

// One private key is used in two forms. The plain form is imported to derive the public key, which
// is compared with the stored one; the wrapped form then signs a message, and the derived public
// key verifies it. The public key and its size therefore pass from the first part to the last, and
// a failure early on shows again later. Each PSA call prints its status and the run continues. The
// size is that of an uncompressed P-256 point: one prefix byte and two coordinates of 32 bytes.
constexpr size_t kPublicKeySize = 65;
constexpr size_t kSignatureSize = 72;
// Volatile, in the chip's own key location: the NWP signs with the wrapped key.
constexpr psa_key_lifetime_t kWrappedKeyLifetime = 0x00000100;

void report(psa_status_t status, const char* success, const char* failure) {
  crypto_common_print_status(status, success, failure);
}

// Both imports of the private key share these attributes and differ in the lifetime alone, so
// type, size, usage and algorithm stay the same for the plain and the wrapped form.
psa_key_attributes_t key_pair_attributes(psa_key_lifetime_t lifetime) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, 256);
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  psa_set_key_lifetime(&attributes, lifetime);
  return attributes;
}

psa_key_id_t import_key_pair(const uint8_t* key, size_t size, psa_key_lifetime_t lifetime) {
  psa_key_attributes_t attributes = key_pair_attributes(lifetime);
  // Stays 0, the null key id, when the import fails. Calls that need a key then report their own
  // errors, while destroying id 0 counts as success in PSA.
  psa_key_id_t id = 0;
  report(psa_import_key(&attributes, key, size, &id), CRYPTO_IMPORT_SUCCESS, CRYPTO_IMPORT_FAILURE);
  return id;
}

void destroy(psa_key_id_t id) {
  report(psa_destroy_key(id), "\033[32mDestroy Key Success\r\n\033[0m",
         "\033[31mDestroy Key failed with error : 0x%08lX\r\n\033[0m");
}

void print_bytes(const char* tag, const uint8_t* bytes, size_t size) {
  printf("%s", tag);
  for (size_t i = 0; i < size; ++i) printf("%02X ", bytes[i]);
  printf("\r\n");
}

}  // namespace

extern "C" {

void crypto_mbedtls_edsa_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  // A working copy, since the wrapped key later takes its place.
  uint8_t key[32];
  memcpy(key, kCsrPrivate, sizeof key);
  report(psa_crypto_init(), CRYPTO_PSA_INIT_SUCCESS, CRYPTO_PSA_INIT_FAILURE);

  psa_key_id_t id = import_key_pair(key, sizeof key, PSA_KEY_LIFETIME_VOLATILE);
  uint8_t public_key[kPublicKeySize] = {};
  size_t public_size = 0;
  report(psa_export_public_key(id, public_key, sizeof public_key, &public_size),
         "\033[32mExport Public Key from Private Key Success\r\n\033[0m",
         "\033[31mExporting a Public Key from Private key Failed with error: 0x%08lX\r\n\033[0m");
  // The exported bytes are already in public_key, so the key pair is no longer needed.
  destroy(id);
  print_bytes("Public Key: ", public_key, sizeof public_key);
  // All 65 bytes are compared. After a failed export the buffer does not hold the derived key and
  // the mismatch line is expected.
  if (memcmp(public_key, kCsrPublic, sizeof public_key) == 0) {
    printf("\033[32mPublic Key generated and Public Key Check match\r\n\033[0m");
  } else {
    printf("\033[31mPublic Key and Public Key Check do not match\r\n\033[0m");
  }

  uint8_t wrapped[32] = {};
  crypto_mbedtls_edsa_wrap(key, sizeof key, wrapped);
  // From here on key holds the wrapped form; the plain key is not used again.
  memcpy(key, wrapped, sizeof key);
  print_bytes("Wrapped Key: ", key, sizeof key);

  // In the lifetime 0x100 the low byte, the persistence, is 0 for volatile, and the bits above it
  // give location 1. Without that location the wrapped bytes would be taken for a plain private
  // key.
  id = import_key_pair(key, sizeof key, kWrappedKeyLifetime);
  uint8_t signature[kSignatureSize] = {};
  // Remains 0 if signing fails, so the verification below gets an empty signature and reports an
  // error too.
  size_t signature_size = 0;
  report(psa_sign_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kEcdsaInput, sizeof kEcdsaInput, signature,
                          sizeof signature, &signature_size),
         "\033[32mSign Message with Private Key Success\r\n\033[0m",
         "\033[31mSign Message with Private key Failed with error: 0x%08lX\r\n\033[0m");
  destroy(id);

  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, 0);  // taken from the key
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  id = 0;
  // Takes the length the export returned, not the buffer's size. The key may verify but not sign.
  report(psa_import_key(&attributes, public_key, public_size, &id), "\033[32mImport Public Key Success\r\n\033[0m",
         "\033[31mImport Public Key failed with error : 0x%08lX\r\n\033[0m");
  report(psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kEcdsaInput, sizeof kEcdsaInput, signature,
                            signature_size),
         "\033[32mSignature Verification with Public Key Success\r\n\033[0m",
         "\033[31mSignature Verification with Public Key failed with error: 0x%08lX\r\n\033[0m");
  destroy(id);
  puts("Crypto MbedTLS ECDSA done\r");
}

void crypto_mbedtls_edsa_wrap(uint8_t* key, size_t key_size, uint8_t* wrapped_key) {
  // The callers' buffers hold 32 bytes and the wrap call gets no output size, so another key size
  // must not get past this point.
  vexu_check(key_size == 32);
  (void)crypto_common_wrap_result(vexu_hal_crypto_wrap_key_checked(static_cast<uint32_t>(key_size), key, wrapped_key));
}

}  // extern "C"
