// The HMAC self-test: SHA-1, -256, -384 and -512 with a 64-byte key, plain
// and wrapped.
#include <stdio.h>
#include <string.h>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

using namespace crypto_vectors;

// A key of one repeated byte authenticates a fixed message under four hashes, and each digest is
// compared with a stored one. The first pass uses the plain key; the second wraps it anew for
// every hash and uses the result, which must give the same digests. The length leaves out the
// text's terminating zero, which is not part of the authenticated message.
constexpr size_t kMessageSize = sizeof kHmacMessage - 1;
// Room for the longest digest, the 64 bytes of SHA-512.
constexpr size_t kDigestBuffer = 64;
constexpr size_t kWrappedBuffer = 256;

struct Mode {
  VexuHalCryptoHmacShaMode mode;
  const char* tag;
  const uint8_t* expected;
  // Serves as the digest length asked of the engine and as the number of bytes compared.
  uint16_t size;
};
constexpr Mode kModes[] = {
    {VexuHalCryptoHmacShaModeSha1, "HMAC_SHA1", kHmacSha1, sizeof kHmacSha1},
    {VexuHalCryptoHmacShaModeSha256, "HMAC_SHA256", kHmacSha256, sizeof kHmacSha256},
    {VexuHalCryptoHmacShaModeSha384, "HMAC_SHA384", kHmacSha384, sizeof kHmacSha384},
    {VexuHalCryptoHmacShaModeSha512, "HMAC_SHA512", kHmacSha512, sizeof kHmacSha512},
};

uint8_t* message() { return reinterpret_cast<uint8_t*>(const_cast<char*>(kHmacMessage)); }

void digest_and_check(const Mode& m, uint8_t* key, size_t key_size, VexuHalCryptoWrappingMode wrapping) {
  // Zeroed for each case, since the engine's return value is not looked at: the comparison with
  // the expected digest decides.
  uint8_t digest[kDigestBuffer] = {};
  VexuHalCryptoHmac* handle = vexu_hal_crypto_hmac_init(m.mode, key, key_size, wrapping);
  (void)vexu_hal_crypto_hmac_digest(handle, message(), kMessageSize, digest, m.size);
  vexu_hal_crypto_hmac_deinit(handle);
  (void)crypto_hmac_check(m.tag, digest, m.expected, m.size);
}

}  // namespace

extern "C" {

void crypto_hmac_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  uint8_t key[kHmacKeySize];
  memset(key, kHmacKeyByte, sizeof key);
  puts("\033[33mHMAC key wrap off test\033[0m\r");
  for (const Mode& m : kModes) digest_and_check(m, key, sizeof key, VexuHalCryptoWrappingModeOff);
  puts("\033[33mHMAC key wrap on test\033[0m\r");
  for (const Mode& m : kModes) {
    // The wrap call takes the hash mode, so a wrapped key is made for each mode and not shared
    // between them.
    uint8_t wrapped[kWrappedBuffer] = {};
    // Capacity on the way in, the wrapped key's actual size on the way out.
    size_t wrapped_size = sizeof wrapped;
    if (!crypto_common_wrap_result(
            vexu_hal_crypto_hmac_wrap_key_checked(sizeof key, key, m.mode, wrapped, &wrapped_size))) {
      // After a refused wrap the size falls back to the plain key's, so that the prints and the
      // digest call have a defined length to work with.
      wrapped_size = sizeof key;
    }
    crypto_common_print_buffer_hex("Key =\t\t", key, sizeof key);
    printf("Wrapped key size = %d\r\n", (int)wrapped_size);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(wrapped_size));
    digest_and_check(m, wrapped, wrapped_size, VexuHalCryptoWrappingModeOn);
  }
  puts("Crypto HMAC done\r");
}

bool crypto_hmac_check(const char* tag, const uint8_t* digest, const uint8_t* expected, uint16_t length) {
  crypto_common_print_buffer_hex("Message =\t", message(), kMessageSize);
  crypto_common_print_buffer_hex("Digest =\t", digest, length);
  crypto_common_print_buffer_hex("Expected =\t", expected, length);
  // Equality over the mode's own length gives the verdict; the rest of the 64-byte buffer is not
  // compared.
  return crypto_common_print_verdict(tag, memcmp(digest, expected, length) == 0);
}

}  // extern "C"
