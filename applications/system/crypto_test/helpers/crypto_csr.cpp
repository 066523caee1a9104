// A certificate signing request made by mbedTLS's X.509 writer with a PSA key.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"

namespace {

using namespace crypto_vectors;

// A fixed P-256 private key is imported into PSA, wrapped in an opaque pk context and handed to
// the X.509 writer, which signs the request once for PEM and once for DER. Both forms use one heap
// buffer in turn, so the first is printed before the second is made. Each step prints its own
// result and the run goes on after a failure, down to the common release at the end.
constexpr size_t kBufferSize = 2048;
constexpr size_t kSubjectSize = 512;
constexpr size_t kDerPerLine = 16;

}  // namespace

extern "C" {

void crypto_csr_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  auto* buffer = static_cast<unsigned char*>(calloc(1, kBufferSize));
  crypto_common_print_status(psa_crypto_init(), CRYPTO_PSA_INIT_SUCCESS, CRYPTO_PSA_INIT_FAILURE);
  // No lifetime is set, so the key is volatile and is never stored.
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, 256);
  // The key's policy has to allow the hash chosen for the request below, SHA-256 in both places.
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  // The writer hashes the request itself and has the hash signed, so the right to sign messages
  // alone would not do.
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE |
                                           PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH);
  psa_key_id_t id = 0;
  crypto_common_print_status(psa_import_key(&attributes, kCsrPrivate, sizeof kCsrPrivate, &id), CRYPTO_IMPORT_SUCCESS,
                             CRYPTO_IMPORT_FAILURE);

  puts("Generating CSR...\r");
  mbedtls_x509write_csr csr;
  mbedtls_x509write_csr_init(&csr);
  char subject[kSubjectSize];
  // Both ids are padded to four hexadecimal digits: 0x12 would appear as 0012.
  snprintf(subject, sizeof subject, "CN=%s Mvid:%04X Mpid:%04X", kCsrProductName, kCsrVendorId, kCsrProductId);
  printf("Subject name: %s\r\n", subject);
  int rc = mbedtls_x509write_csr_set_subject_name(&csr, subject);
  if (rc == 0) {
    printf("\033[32mSubject name set to: %s\r\n\033[0m", subject);
  } else {
    printf("\033[31mFailed to set subject name: %d\r\n\033[0m", rc);
  }
  mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);

  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  // The context refers to the PSA key by its id and does not own it, which is why the key is
  // destroyed separately at the end.
  rc = mbedtls_pk_setup_opaque(&pk, id);
  if (rc == 0) {
    printf("\033[32mKey context setup successful\r\n\033[0m");
  } else {
    printf("\033[31mFailed to setup key context: %d\r\n\033[0m", rc);
  }
  // The request keeps a pointer to the context, so pk must live until the last write is done.
  mbedtls_x509write_csr_set_key(&csr, &pk);

  // The signature comes from the PSA key: no random generator is needed here.
  rc = mbedtls_x509write_csr_pem(&csr, buffer, kBufferSize, NULL, NULL);
  if (rc == 0) {
    printf("\033[32mCSR in PEM format generated successfully\r\n\033[0m");
    printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
  } else {
    printf("\033[31mFailed to write CSR in PEM format: %d\r\n\033[0m", rc);
  }

  // Unlike the PEM writer, which returns 0, this one returns the length on success. It overwrites
  // the PEM text.
  rc = mbedtls_x509write_csr_der(&csr, buffer, kBufferSize, NULL, NULL);
  if (rc < 0) {
    printf("\033[31mFailed to write CSR in DER format: %d\r\n\033[0m", rc);
  } else {
    printf("\033[32mCSR in DER format generated successfully\r\n\033[0m");
    printf("CSR in DER format, size: %d bytes\r\n\r\n", rc);
    // The writer puts the DER bytes at the end of the buffer.
    const unsigned char* der = buffer + kBufferSize - rc;
    for (int i = 0; i < rc; ++i) {
      // No space follows the last byte of a line or of the request. With 40 bytes there are two
      // lines of 16 and one of 8, which the test after the loop ends; with 32 that test adds
      // nothing.
      printf((i + 1) % kDerPerLine == 0 || i + 1 == rc ? "%02X" : "%02X ", der[i]);
      if ((i + 1) % kDerPerLine == 0) printf("\r\n");
    }
    if (rc % kDerPerLine != 0) printf("\r\n");
  }

  mbedtls_x509write_csr_free(&csr);
  mbedtls_pk_free(&pk);
  (void)psa_destroy_key(id);
  free(buffer);
}

}  // extern "C"
