// The ECDSA self-test: a reference signature, then sign and verify with
// P-256 and P-224, plain and wrapped keys, SHA-256, -384 and -512.
#include <stdio.h>
#include <string.h>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

using namespace crypto_vectors;

// A stored signature is verified first, which exercises verification without signing. Then four
// groups follow, P-256 and P-224 with a plain and a wrapped key, each run through the three
// hashes. A case signs the common input, then verifies the result with the matching public key, so
// the wrapped key is proved against the public half of the plain one. Failures are printed and the
// next case runs.
constexpr size_t kSignatureSize = 72;

struct Sha {
  VexuHalCryptoEcdsaMode mode;
  // Ends in CR because puts adds the LF.
  const char* line;
};
constexpr Sha kShaModes[] = {
    {VexuHalCryptoEcdsaModeSha256, "ECDSA SHA256 mode\r"},
    {VexuHalCryptoEcdsaModeSha384, "ECDSA SHA384 mode\r"},
    {VexuHalCryptoEcdsaModeSha512, "ECDSA SHA512 mode\r"},
};

uint8_t* input() { return const_cast<uint8_t*>(kEcdsaInput); }

// The verdict lines differ between the P-256 plain-key cases and the others.
void verdict(bool ok, bool p256_plain) {
  if (ok) {
    if (p256_plain) {
      printf("\033[32mECDSA mode success\r\n\033[0m");
    } else {
      puts("\033[32m ECDSA mode success\033[0m\r");
    }
  } else {
    puts("\033[31m ECDSA mode failed\033[0m\r");
  }
}

void run_case(const Sha& sha, uint8_t* private_key, uint32_t private_size, const uint8_t* public_key,
              uint32_t public_size, bool wrapped) {
  puts(sha.line);
  uint8_t signature[kSignatureSize] = {};
  // Holds the buffer's capacity on the way in and the signature's length afterwards.
  size_t length = sizeof signature;
  VexuHalCryptoEcdsa* signer = vexu_hal_crypto_ecdsa_sign_init(
      sha.mode, private_key, private_size, wrapped ? VexuHalCryptoWrappingModeOn : VexuHalCryptoWrappingModeOff);
  const bool signed_ok = vexu_hal_crypto_ecdsa_sign(signer, input(), sizeof kEcdsaInput, signature, &length);
  crypto_common_print_buffer_hex("Signature =\t", signature, static_cast<uint16_t>(length));
  VexuHalCryptoEcdsa* verifier =
      vexu_hal_crypto_ecdsa_verify_init(sha.mode, const_cast<uint8_t*>(public_key), public_size);
  // Verification is skipped when signing failed, and the case then counts as failed.
  const bool ok = signed_ok && vexu_hal_crypto_ecdsa_verify(verifier, input(), sizeof kEcdsaInput, signature,
                                                            static_cast<uint16_t>(length));
  // The curve is told by the private key's size: 32 bytes for P-256, 28 for P-224. The wrapped
  // flag is needed as well, since a wrapped P-256 key is also 32 bytes.
  verdict(ok, private_size == 32 && !wrapped);
  vexu_hal_crypto_ecdsa_deinit(signer);
  vexu_hal_crypto_ecdsa_deinit(verifier);
}

void run_cases(uint8_t* private_key, uint32_t private_size, const uint8_t* public_key, uint32_t public_size,
               bool wrapped) {
  for (const Sha& sha : kShaModes) run_case(sha, private_key, private_size, public_key, public_size, wrapped);
}

// Wraps the first `size` bytes of `key` into a zeroed 32-byte buffer (a
// wrapped P-224 key is used as 32 bytes) and shows both.
void wrap(const uint8_t* key, uint32_t size, uint8_t (&wrapped)[32]) {
  // The key is padded with zeros to 32 bytes, so a P-224 key is followed by four zero bytes
  // instead of stack contents. The size must not exceed 32.
  uint8_t plain[32] = {};
  memcpy(plain, key, size);
  memset(wrapped, 0, sizeof wrapped);
  (void)crypto_common_wrap_result(vexu_hal_crypto_wrap_key_checked(size, plain, wrapped));
  crypto_common_print_buffer_hex("Key =\t\t", plain, static_cast<uint16_t>(size));
  // Prints as many bytes as the plain key has, so the last four bytes of a wrapped P-224 key are
  // not shown.
  crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(size));
}

}  // namespace

extern "C" {

void crypto_ecdsa_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  crypto_common_print_buffer_hex("message =\t\t", kEcdsaInput, sizeof kEcdsaInput);
  VexuHalCryptoEcdsa* verifier = vexu_hal_crypto_ecdsa_verify_init(
      VexuHalCryptoEcdsaModeSha256, const_cast<uint8_t*>(kEcdsa256Public), sizeof kEcdsa256Public);
  const bool reference_ok = vexu_hal_crypto_ecdsa_verify(
      verifier, input(), sizeof kEcdsaInput, const_cast<uint8_t*>(kReferenceSignature), sizeof kReferenceSignature);
  // The reference check's handle is released before the cases make their own.
  vexu_hal_crypto_ecdsa_deinit(verifier);
  puts(reference_ok ? "\033[32m ECDSA signature_test success\033[0m\r"
                    : "\033[31m ECDSA signature_test failed\033[0m\r");

  // Local copies, because the signing and wrapping calls take the key through a non-const pointer
  // while the vectors are constants.
  uint8_t key256[32];
  memcpy(key256, kEcdsa256Private, sizeof key256);
  uint8_t key224[28];
  memcpy(key224, kEcdsa224Private, sizeof key224);
  // Shared by both curves: wrap() clears it first, so nothing of the P-256 key stays behind the
  // shorter one.
  uint8_t wrapped[32];

  puts("\033[33mECDSA SECP256R1 key wrap off test\033[0m\r");
  run_cases(key256, sizeof key256, kEcdsa256Public, sizeof kEcdsa256Public, false);
  puts("\033[33mECDSA SECP256R1 key wrap on test\033[0m\r");
  wrap(key256, sizeof key256, wrapped);
  run_cases(wrapped, sizeof key256, kEcdsa256Public, sizeof kEcdsa256Public, true);
  puts("\033[33mECDSA SECP224R1 key wrap off test\033[0m\r");
  run_cases(key224, sizeof key224, kEcdsa224Public, sizeof kEcdsa224Public, false);
  puts("\033[33mECDSA SECP224R1 key wrap on test\033[0m\r");
  wrap(key224, sizeof key224, wrapped);
  // The size passed is still the curve's 28, although the buffer behind it has 32 bytes.
  run_cases(wrapped, sizeof key224, kEcdsa224Public, sizeof kEcdsa224Public, true);
  puts("Crypto ECDSA done\r");
}

}  // extern "C"
