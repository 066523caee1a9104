// The keys derived from a stored private key: its public key and a
// certificate signing request, both computed through PSA (the engine signs
// the request with the wrapped key), and stored as records of their own.

// The firmware's mbedTLS configuration (also for builds that do not pass it).
#ifndef MBEDTLS_CONFIG_FILE
#define MBEDTLS_CONFIG_FILE "mbedtls_config.h"
#endif

#include <stdlib.h>
#include <string.h>

#include "mbedtls/asn1write.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"
#include "vexu_hal/vexu_hal_crypto_storage_internal.h"

namespace {

using vexu_hal_crypto_storage_detail::check_record;
using vexu_hal_crypto_storage_detail::drop_null_parameter;
using vexu_hal_crypto_storage_detail::wipe_and_free;

// Working room for the DER writer, which fills the buffer from its end towards its start. The
// finished request must still fit the 996-byte data area of a record; that is checked separately
// once it is encoded.
constexpr size_t kCsrBufferSize = 2048;

// PSA accepts repeated initialisation, so each derivation runs this first and depends on no
// earlier setup by its caller.
bool psa_ready() {
  psa_status_t status = psa_crypto_init();
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "PSA crypto library initialization failed with error: %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "PSA crypto library initialization Success");
  return true;
}

// Makes the record's private key usable through a PSA key id. No lifetime is set, so the key is
// volatile and lives in RAM until destroy_key. After true the caller owns *id and must destroy it;
// after false there is nothing to destroy.
bool import_key(const VexuHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, bits);
  // A hash permission implies the matching message permission, which this adds; a message
  // permission alone stays as it is.
  psa_extend_key_usage_flags(&usage);
  psa_set_key_usage_flags(&attributes, usage);
  // The key's policy admits ECDSA with SHA-256 only, so the digest chosen for the request must be
  // SHA-256 too.
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  // PSA compares the length with the declared bits: a 256-bit key must be 32 bytes long and a
  // 224-bit key 28, otherwise the import fails.
  psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, id);
  psa_reset_key_attributes(&attributes);
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "Import Key failed with error: status %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "Import Key success");
  return true;
}

// Callers turn a failure here into a failure of the whole derivation, because PSA may then still
// hold the private key.
bool destroy_key(psa_key_id_t id) {
  psa_status_t status = psa_destroy_key(id);
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "Destroy Key failed with error : %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "Destroy Key Success");
  return true;
}

// ecdsa-with-SHA256 as an AlgorithmIdentifier: as mbedTLS 2.28's writer
// makes it, with a NULL parameter, and as the algorithm is defined, without
// parameters (RFC 5758).
constexpr uint8_t kEcdsaSha256WithNull[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x04, 0x03, 0x02, 0x05, 0x00};
// Two bytes shorter than the form with NULL, 12 against 14, so everything in front of it has to
// move up by two bytes.
constexpr uint8_t kEcdsaSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

}  // namespace

// The signature covers only the request info, which stays as it is.
bool vexu_hal_crypto_storage_detail::drop_null_parameter(uint8_t* buffer, size_t size, int* length) {
  // Keeps the start computed below inside the buffer. The sign is tested first because a negative
  // length would turn into a huge size_t.
  if (*length < 0 || static_cast<size_t>(*length) > size) return false;
  uint8_t* const end = buffer + size;
  uint8_t* p = end - *length;
  size_t body = 0, info = 0, algorithm = 0, signature_bits = 0;
  // SEQUENCE { info SEQUENCE, algorithm SEQUENCE, signature BIT STRING }, filling the bytes exactly.
  if (mbedtls_asn1_get_tag(&p, end, &body, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 || p + body != end) {
    return false;
  }
  // Taken before the tag is read, so the part copied later includes its own tag and length bytes.
  uint8_t* const info_start = p;
  if (mbedtls_asn1_get_tag(&p, end, &info, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  // mbedtls_asn1_get_tag leaves p at the contents and has already checked their length against
  // end, so this step cannot run past the buffer.
  p += info;
  uint8_t* const algorithm_start = p;
  if (mbedtls_asn1_get_tag(&p, end, &algorithm, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  p += algorithm;
  const uint8_t* const signature = p;
  if (mbedtls_asn1_get_tag(&p, end, &signature_bits, MBEDTLS_ASN1_BIT_STRING) != 0 || p + signature_bits != end) {
    return false;
  }
  const size_t algorithm_size = static_cast<size_t>(signature - algorithm_start);
  // Already in the algorithm's defined form, or another algorithm: as it is.
  if (algorithm_size != sizeof kEcdsaSha256WithNull ||
      memcmp(algorithm_start, kEcdsaSha256WithNull, sizeof kEcdsaSha256WithNull) != 0) {
    return true;
  }
  const size_t info_size = static_cast<size_t>(algorithm_start - info_start);
  const size_t signature_size = static_cast<size_t>(end - signature);
  // The new form is shorter and ends where the old one did: the parts it
  // keeps are copied out first.
  auto* kept = static_cast<uint8_t*>(calloc(1, info_size + signature_size));
  memcpy(kept, info_start, info_size);
  memcpy(kept + info_size, signature, signature_size);
  // Rebuilt backwards from the end. The signature lands where it was, and the info moves two bytes
  // towards the end.
  uint8_t* w = end - signature_size;
  memcpy(w, kept + info_size, signature_size);
  w -= sizeof kEcdsaSha256;
  memcpy(w, kEcdsaSha256, sizeof kEcdsaSha256);
  w -= info_size;
  memcpy(w, kept, info_size);
  free(kept);
  const size_t new_body = info_size + sizeof kEcdsaSha256 + signature_size;
  // The outer header is written anew, length first and then tag, since both writers move w
  // backwards. It may shrink as well: a body going from 257 to 255 bytes needs a 3-byte header
  // instead of 4, so the total drops from 261 to 258.
  if (mbedtls_asn1_write_len(&w, buffer, new_body) < 0 ||
      mbedtls_asn1_write_tag(&w, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) < 0) {
    return false;
  }
  *length = static_cast<int>(end - w);
  return true;
}

namespace {

// Every attribute of a parsed name has a value. mbedTLS takes "O=" for an
// attribute without one, and its writer cannot encode that (nor may a name
// hold an empty attribute value).
bool values_present(const mbedtls_asn1_named_data* name) {
  // An empty list passes, as it holds no attribute without a value.
  for (; name != NULL; name = name->next) {
    if (name->val.p == NULL || name->val.len == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Derives into a temporary record and stores that. The temporary is freed whatever the outcome,
// and the status is that of the step that failed, for example Duplicate from the write.
VexuHalCryptoStatus vexu_hal_crypto_storage_gen_asymmetric_pub_key(VexuHalCryptoKey* key) {
  check_record(key);
  VexuHalCryptoKey* pub = vexu_hal_crypto_storage_alloc(key->partition);
  VexuHalCryptoStatus status = vexu_hal_crypto_storage_derive_pub_key(key, pub);
  if (status == VexuHalCryptoStatusOk) status = vexu_hal_crypto_storage_write(pub);
  vexu_hal_crypto_storage_free(pub);
  return status;
}

// The header of pub is filled before PSA is called, so after a failure pub is only partly set and
// must not be stored.
VexuHalCryptoStatus vexu_hal_crypto_storage_derive_pub_key(const VexuHalCryptoKey* key, VexuHalCryptoKey* pub) {
  check_record(key);
  check_record(pub);
  const uint32_t type = key->header.type;
  vexu_check(type == VexuHalCryptoKeyTypeEcdsaPriv224 || type == VexuHalCryptoKeyTypeEcdsaPriv256);
  const bool p224 = type == VexuHalCryptoKeyTypeEcdsaPriv224;
  pub->partition = key->partition;
  pub->header.id = key->header.id;
  // A public key is never in wrapped form; the other flag bits carry over from the private key.
  pub->header.flags = key->header.flags & ~(uint32_t)VexuHalCryptoKeyFlagWrap;
  pub->header.type = p224 ? VexuHalCryptoKeyTypeEcdsaPub224 : VexuHalCryptoKeyTypeEcdsaPub256;
  // An uncompressed point is one prefix byte and two coordinates: 1 + 2 * 28 = 57 for P-224, 1 + 2
  // * 32 = 65 for P-256.
  pub->header.size = p224 ? 57 : 65;

  VexuHalCryptoStatus status = VexuHalCryptoStatusFail;
  psa_key_id_t id = 0;
  // Exporting the public half needs no export permission in PSA, so the usage flags do not ask for
  // one.
  if (psa_ready() &&
      import_key(key, p224 ? 224 : 256, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id)) {
    size_t exported = 0;
    psa_status_t result = psa_export_public_key(id, pub->data, pub->header.size, &exported);
    // Destroyed before the export result is looked at, so the key is dropped on both paths.
    bool destroyed = destroy_key(id);
    if (result != PSA_SUCCESS) {
      VEXU_LOG_E(TAG, "Exporting a Public Key from Private key Failed with error: %ld", (long)result);
    } else {
      VEXU_LOG_D(TAG, "Export Public Key from Private Key Success");
      vexu_check(exported == pub->header.size);
      if (destroyed) status = VexuHalCryptoStatusOk;
    }
  }
  return status;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_gen_csr_der_ecdsa256(VexuHalCryptoKey* key, const char* subject_name) {
  check_record(key);
  VexuHalCryptoKey* csr = vexu_hal_crypto_storage_alloc(key->partition);
  VexuHalCryptoStatus status = vexu_hal_crypto_storage_derive_csr_der_ecdsa256(key, subject_name, csr);
  if (status == VexuHalCryptoStatusOk) status = vexu_hal_crypto_storage_write(csr);
  vexu_hal_crypto_storage_free(csr);
  return status;
}

// Imports the key into PSA, lets mbedTLS encode and sign the request through an opaque key
// context, normalises the algorithm field and copies the result into csr. The csr header gets its
// size, type and id only once the request is complete.
VexuHalCryptoStatus vexu_hal_crypto_storage_derive_csr_der_ecdsa256(const VexuHalCryptoKey* key,
                                                                    const char* subject_name, VexuHalCryptoKey* csr) {
  check_record(key);
  check_record(csr);
  vexu_check(key->header.type == VexuHalCryptoKeyTypeEcdsaPriv256);
  vexu_check(key->header.size == 32);
  // A wrapped key is a caller's error here and crashes, whereas the public key derivation does not
  // test the flag.
  vexu_check((key->header.flags & VexuHalCryptoKeyFlagWrap) == 0);
  auto* buffer = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
  csr->partition = key->partition;
  VexuHalCryptoStatus status = VexuHalCryptoStatusFail;
  psa_key_id_t id = 0;
  bool imported = false;
  mbedtls_x509write_csr writer;
  mbedtls_pk_context pk;
  // Both contexts are initialised before the first possible break, because the cleanup after the
  // loop frees them on every path.
  mbedtls_x509write_csr_init(&writer);
  mbedtls_pk_init(&pk);
  do {
    if (!psa_ready()) break;
    // The hash permissions are needed in addition here: mbedTLS hashes the request info itself and
    // has PSA sign the digest.
    imported = import_key(
        key, 256,
        PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE | PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH,
        &id);
    if (!imported) break;
    int rc = mbedtls_x509write_csr_set_subject_name(&writer, subject_name);
    if (rc == 0 && !values_present(writer.subject)) rc = MBEDTLS_ERR_X509_INVALID_NAME;
    if (rc != 0) {
      VEXU_LOG_E(TAG, "Failed to set subject name for CSR: %d", rc);
      break;
    }
    VEXU_LOG_D(TAG, "Subject name set for CSR: %s", subject_name);
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    // The context only refers to the PSA key and does not own it; mbedtls_pk_free leaves the key
    // in place, hence the separate destroy below.
    rc = mbedtls_pk_setup_opaque(&pk, id);
    if (rc != 0) {
      VEXU_LOG_E(TAG, "Failed to setup key context for CSR: %d", rc);
      break;
    }
    VEXU_LOG_D(TAG, "Key context setup for CSR");
    // The writer keeps a pointer to pk, so pk must stay alive until the request is encoded.
    mbedtls_x509write_csr_set_key(&writer, &pk);
    int length = mbedtls_x509write_csr_der(&writer, buffer, kCsrBufferSize, NULL, NULL);
    if (length < 0) {
      VEXU_LOG_E(TAG, "Failed to generate CSR DER: %d", length);
      break;
    }
    VEXU_LOG_D(TAG, "CSR DER generated successfully");
    if (!drop_null_parameter(buffer, kCsrBufferSize, &length)) {
      VEXU_LOG_E(TAG, "Unexpected CSR DER form");
      break;
    }
    if ((uint32_t)length > VEXU_HAL_CRYPTO_KEY_DATA_SIZE) {
      VEXU_LOG_E(TAG, "CSR too large");
      break;
    }
    csr->header.size = (uint16_t)length;
    csr->header.type = VexuHalCryptoKeyTypeCsrDerEcdsa256;
    csr->header.id = key->header.id;
    // The request sits at the end of the buffer: one of 300 bytes starts at offset 2048 - 300 =
    // 1748.
    memcpy(csr->data, buffer + kCsrBufferSize - length, (size_t)length);
    status = VexuHalCryptoStatusOk;
  } while (false);
  mbedtls_x509write_csr_free(&writer);
  mbedtls_pk_free(&pk);
  // destroy_key stands before the status test so that it runs for each imported key, even after an
  // earlier error. A failed destroy turns Ok into Fail.
  if (imported && !destroy_key(id) && status == VexuHalCryptoStatusOk) status = VexuHalCryptoStatusFail;
  wipe_and_free(buffer, kCsrBufferSize);
  return status;
}

}  // extern "C"
