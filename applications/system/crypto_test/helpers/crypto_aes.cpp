// The AES self-test: ECB, CTR and CBC with AES-128, -192 and -256, with the
// plain key and with a wrapped one.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

using namespace crypto_vectors;

// Each key size is taken through three modes twice, first with the plain key and then with its
// wrapped form. A case encrypts with the plain key, decrypts with the same handle or with a second
// one made from the wrapped key, and leaves it to crypto_aes_check to print and compare. What is
// tested is the round trip: the result is compared with the message, and the ciphertext is printed
// but not checked against a known value. A failed step gives a red line and the remaining cases
// still run.
constexpr size_t kMessageSize = 32;
constexpr size_t kResultSize = 128;
// Twice the message size: bytes 32 to 63 of a printed result lie past the message, in the part of
// the buffer that starts as zero.
constexpr size_t kShownSize = 64;

struct Mode {
  VexuHalCryptoAesMode mode;
  const char* name;
  const char* wrapped_name;
};
constexpr Mode kModes[] = {
    {VexuHalCryptoAesModeECB, "VexuHalCryptoAesModeECB", "VexuHalCryptoAesModeECB, Wrap key"},
    {VexuHalCryptoAesModeCTR, "VexuHalCryptoAesModeCTR", "VexuHalCryptoAesModeCTR, Wrap key"},
    {VexuHalCryptoAesModeCBC, "VexuHalCryptoAesModeCBC", "VexuHalCryptoAesModeCBC, Wrap key"},
};

// ECB uses no IV and gets null. CTR and CBC get the same IV for both directions, without which
// decryption could not restore the message.
uint8_t* iv_of(VexuHalCryptoAesMode mode) {
  return mode == VexuHalCryptoAesModeECB ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(kAesIv));
}

uint8_t* message() { return reinterpret_cast<uint8_t*>(const_cast<char*>(kAesMessage)); }

// One case: encrypt with `encrypt_key`, decrypt with `decrypt_key` (wrapped
// when `wrapped`). The buffers start from zero in every case, so that a
// failing case never shows the result of an earlier one.
void run_case(const Mode& m, uint8_t* plain_key, uint8_t* decrypt_key, uint32_t key_size, bool wrapped) {
  uint8_t encrypted[kResultSize] = {};
  uint8_t decrypted[kResultSize] = {};
  uint8_t* iv = iv_of(m.mode);
  VexuHalCryptoAes* encryptor = vexu_hal_crypto_aes_init(m.mode, plain_key, key_size, VexuHalCryptoWrappingModeOff);
  bool ok = vexu_hal_crypto_aes_encrypt(encryptor, iv, message(), kMessageSize, encrypted);
  // With a plain key both names stand for one handle, so the single deinit after decryption
  // releases it.
  VexuHalCryptoAes* decryptor = encryptor;
  if (wrapped) {
    // The first handle is released before the second is made, so a case holds one handle at a
    // time.
    vexu_hal_crypto_aes_deinit(encryptor);
    decryptor = vexu_hal_crypto_aes_init(m.mode, decrypt_key, key_size, VexuHalCryptoWrappingModeOn);
  }
  // The call stands left of the && so that decryption runs even when encryption has failed.
  ok = vexu_hal_crypto_aes_decrypt(decryptor, iv, encrypted, kMessageSize, decrypted) && ok;
  vexu_hal_crypto_aes_deinit(decryptor);
  // A failed call is not judged by what it happened to leave in the buffer.
  if (!ok) memset(decrypted, 0, sizeof decrypted);
  (void)crypto_aes_check(wrapped ? m.wrapped_name : m.name, encrypted, decrypted);
}

}  // namespace

extern "C" {

void crypto_aes_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  for (uint32_t key_size : {16u, 24u, 32u}) crypto_aes_test_custom_size_key(key_size);
  puts("Crypto AES Encryption done\r");
}

void crypto_aes_test_custom_size_key(uint32_t key_size) {
  printf("\r\n\r\nCrypto AES %lu bit key\r\n", (unsigned long)(key_size * 8));
  // All 32 bytes are copied whatever the size, and the engine is told how many to use: for 24 it
  // is the first 24, shown as a 192 bit key. A size above 32 would run past this array.
  uint8_t key[32];
  memcpy(key, kAesKey, sizeof key);
  for (const Mode& m : kModes) {
    printf("Crypto AES %s\r\n", m.name);
    run_case(m, key, key, key_size, false);
  }
  puts("Crypto AES Wrap key\r");
  uint8_t wrapped[32] = {};
  (void)crypto_common_wrap_result(vexu_hal_crypto_wrap_key_checked(key_size, key, wrapped));
  crypto_common_print_buffer_hex("Key =\t\t", key, static_cast<uint16_t>(key_size));
  crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(key_size));
  for (const Mode& m : kModes) {
    printf("Crypto AES %s\r\n", m.wrapped_name);
    // The plain key still encrypts here, so a match shows that the wrapped key stands for the same
    // key.
    run_case(m, key, wrapped, key_size, true);
  }
}

bool crypto_aes_check(const char* tag, uint8_t* encrypted_buffer, uint8_t* decrypted_buffer) {
  crypto_common_print_buffer_char("msg =\t\t", message(), kMessageSize);
  crypto_common_print_buffer_hex("msg =\t\t", message(), kMessageSize);
  crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted_buffer, kShownSize);
  crypto_common_print_buffer_hex("msg decrypt= \t", decrypted_buffer, kShownSize);
  // Decides on the 32 message bytes alone, although 64 are shown.
  if (memcmp(decrypted_buffer, message(), kMessageSize) != 0) {
    printf("\033[31m%s mode failed\r\n\033[0m", tag);
    return false;
  }
  crypto_common_print_buffer_char("msg decrypt= \t", decrypted_buffer, kShownSize);
  printf("\033[32m%s mode success\r\n\033[0m", tag);
  return true;
}

}  // extern "C"
