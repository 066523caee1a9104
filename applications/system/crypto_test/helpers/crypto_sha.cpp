// The SHA self-test: SHA-1, -256, -384, -512 and -224 of one 112-byte message.
#include <stdio.h>
#include <string.h>

#include "helpers/crypto_helpers.h"
#include "helpers/crypto_vectors.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

using namespace crypto_vectors;

// One fixed message is hashed in five ways and each digest is compared with a stored value. The
// table drives the loop: a row gives the engine's mode, the printed tag, the expected bytes and
// their number. A mismatch prints a red line and the next hash still runs. The buffer fits the
// longest digest, 64 bytes for SHA-512.
constexpr size_t kDigestBuffer = 64;

struct Mode {
  VexuHalCryptoShaMode mode;
  const char* tag;
  const uint8_t* expected;
  // Taken from the expected array, so the length asked for and the length compared cannot drift
  // apart.
  uint16_t size;
};
constexpr Mode kModes[] = {
    {VexuHalCryptoShaModeSha1, "SHA1", kShaSha1, sizeof kShaSha1},
    {VexuHalCryptoShaModeSha256, "SHA256", kShaSha256, sizeof kShaSha256},
    {VexuHalCryptoShaModeSha384, "SHA384", kShaSha384, sizeof kShaSha384},
    {VexuHalCryptoShaModeSha512, "SHA512", kShaSha512, sizeof kShaSha512},
    {VexuHalCryptoShaModeSha244, "SHA224", kShaSha224, sizeof kShaSha224},
};

uint8_t* message() { return reinterpret_cast<uint8_t*>(const_cast<char*>(kShaMessage)); }

}  // namespace

extern "C" {

void crypto_sha_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  (void)context;
  for (const Mode& m : kModes) {
    // Fresh zeros in each round, so a shorter digest or a failed call never shows bytes of the one
    // before.
    uint8_t digest[kDigestBuffer] = {};
    (void)vexu_hal_crypto_sha(m.mode, message(), sizeof kShaMessage - 1, digest, m.size);
    (void)crypto_sha_check(m.tag, digest, m.expected, m.size);
  }
  puts("Crypto SHA done\r");
}

// The hash covers 112 bytes, but the message line shows 113.
bool crypto_sha_check(const char* tag, const uint8_t* digest, const uint8_t* expected, uint16_t length) {
  // The message with its terminating zero.
  crypto_common_print_buffer_hex("Message =\t\t", message(), sizeof kShaMessage);
  crypto_common_print_buffer_hex("Digest =\t\t", digest, length);
  crypto_common_print_buffer_hex("Expected =\t", expected, length);
  return crypto_common_print_verdict(tag, memcmp(digest, expected, length) == 0);
}

}  // extern "C"
