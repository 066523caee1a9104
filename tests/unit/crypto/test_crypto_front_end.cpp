// The crypto front end: the checks on its arguments, the requests it builds
// and the engine's failures as results and error lines.
#include <string.h>

#include "nwp_test_support.h"
#include "vexu_hal/vexu_hal_crypto.h"

using runtime_test::LogCapture;

namespace {

// Calls that need a shorter key pass a smaller length and use the front of this array.
uint8_t key32[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Runs the body in a child process after bringing up the wireless processor. If that start fails,
// ASSERT_EQ leaves the lambda before the body, no crash follows, and the exit expectation fails.
// The message is matched literally, so it may hold characters special to regular expressions.
void expect_crash(const std::function<void()>& body, const char* message) {
  EXPECT_EXIT(runtime_test::run_here(
                  [&] {
                    ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
                    body();
                  },
                  nwp_test::options()),
              testing::ExitedWithCode(sim_test::kHaltExitCode), runtime_test::literal_regex(message));
}

}  // namespace

TEST(CryptoFrontEnd, AesLengthsAndIv) {
  nwp_test::run([] {
    // 1392 is 87 blocks of 16 bytes. Static storage keeps about 2.8 KB off the thread's stack and
    // starts out zeroed.
    static uint8_t in[1392], out[1392], iv[16];
    VexuHalCryptoAes* cbc = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, key32, 32, VexuHalCryptoWrappingModeOff);
    EXPECT_TRUE(vexu_hal_crypto_aes_encrypt(cbc, iv, in, 1392, out));
    VexuHalCryptoAes* ecb = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeECB, key32, 24, VexuHalCryptoWrappingModeOff);
    EXPECT_TRUE(vexu_hal_crypto_aes_encrypt(ecb, nullptr, in, 16, out)) << "ECB needs no IV";
    LogCapture log;
    // An empty input passes the front end's own checks and comes back as an ordinary failure,
    // unlike the bad arguments below, which stop the system.
    EXPECT_FALSE(vexu_hal_crypto_aes_encrypt(cbc, iv, in, 0, out)) << "0 bytes are the engine's to refuse";
    EXPECT_TRUE(log.has("AES encryption failed, Error Code : 0x00000021"));
    vexu_hal_crypto_aes_deinit(cbc);
    vexu_hal_crypto_aes_deinit(ecb);
  });
  expect_crash(
      [] {
        uint8_t in[16], out[16];
        auto* h = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCTR, key32, 16, VexuHalCryptoWrappingModeOff);
        // CTR needs an IV, so a null one crashes here, while the ECB call above passes with null.
        vexu_hal_crypto_aes_encrypt(h, nullptr, in, 16, out);
      },
      "vexu_check failed");
  expect_crash(
      [] {
        static uint8_t in[1408], out[1408], iv[16];
        auto* h = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, key32, 16, VexuHalCryptoWrappingModeOff);
        // 1400 is above the 1392 accepted before and is no whole number of blocks either (87 * 16
        // + 8). The buffers are larger than that, so the call cannot overrun them.
        vexu_hal_crypto_aes_encrypt(h, iv, in, 1400, out);
      },
      "vexu_assert failed");
  // AES keys have 16, 24 or 32 bytes; 20 is refused when the handle is made, before any data is
  // passed.
  expect_crash([] { vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, key32, 20, VexuHalCryptoWrappingModeOff); },
               "Invalid key size");
}

// Digests against known answers, through every SHA mode's table entry.
TEST(CryptoFrontEnd, ShaAndHmacDigests) {
  nwp_test::run([] {
    uint8_t msg[] = {'a', 'b', 'c'};
    uint8_t digest[64];
    ASSERT_TRUE(vexu_hal_crypto_sha(VexuHalCryptoShaModeSha244, msg, 3, digest, 28));
    // Four leading bytes are enough to tell a digest from that of another mode or of other input.
    const uint8_t sha224_abc[4] = {0x23, 0x09, 0x7d, 0x22};
    EXPECT_EQ(memcmp(digest, sha224_abc, 4), 0);
    ASSERT_TRUE(vexu_hal_crypto_sha(VexuHalCryptoShaModeSha256, msg, 3, digest, 32));
    const uint8_t sha256_abc[4] = {0xba, 0x78, 0x16, 0xbf};
    EXPECT_EQ(memcmp(digest, sha256_abc, 4), 0);

    // RFC 4231 test case 2: key "Jefe".
    uint8_t jefe[] = {'J', 'e', 'f', 'e'};
    uint8_t data[] = "what do ya want for nothing?";
    VexuHalCryptoHmac* h =
        vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaModeSha256, jefe, 4, VexuHalCryptoWrappingModeOff);
    // The array holds 29 bytes with its terminator; the length of 28 keeps the terminator out of
    // the message.
    ASSERT_TRUE(vexu_hal_crypto_hmac_digest(h, data, 28, digest, 32));
    const uint8_t expected[4] = {0x5b, 0xdc, 0xc1, 0x46};
    EXPECT_EQ(memcmp(digest, expected, 4), 0);
    vexu_hal_crypto_hmac_deinit(h);

    // The same key wrapped by the engine gives the same digest.
    uint8_t wrapped[16];
    size_t wrapped_size = 0;
    // The 4-byte key is padded to a full block before wrapping, so the output needs 16 bytes
    // although the key has 4.
    vexu_hal_crypto_hmac_wrap_key(4, jefe, VexuHalCryptoHmacShaModeSha256, wrapped, &wrapped_size);
    EXPECT_EQ(wrapped_size, 16u);
    uint8_t again[32];
    // The handle takes the wrapped size of 16 and not 4. The digest stays the same because HMAC
    // itself extends a short key with zeros.
    h = vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaModeSha256, wrapped, wrapped_size, VexuHalCryptoWrappingModeOn);
    ASSERT_TRUE(vexu_hal_crypto_hmac_digest(h, data, 28, again, 32));
    EXPECT_EQ(memcmp(again, digest, 32), 0);
    vexu_hal_crypto_hmac_deinit(h);
  });
  expect_crash(
      [] {
        uint8_t m[1], d[32];
        // An empty message is an assertion here, whereas the AES calls leave an empty input to the
        // engine.
        vexu_hal_crypto_sha(VexuHalCryptoShaModeSha256, m, 0, d, 32);
      },
      "vexu_assert failed");
  expect_crash(
      [] {
        uint8_t m[1], d[32];
        auto* h = vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaModeSha384, key32, 32, VexuHalCryptoWrappingModeOff);
        // A SHA-384 digest has 48 bytes, so an output length of 32 does not match the mode.
        vexu_hal_crypto_hmac_digest(h, m, 1, d, 32);
      },
      "vexu_check failed");
  expect_crash(
      [] {
        // The output has room for 1401 rounded up to a whole block, 88 * 16 = 1408, so the key
        // size is what is being refused.
        static uint8_t k[1401], w[1408];
        vexu_hal_crypto_wrap_key(1401, k, w);
      },
      "vexu_check failed");
}

// Engine errors, injected per call, come back as false with one error line;
// the handle stays usable.
TEST(CryptoFrontEnd, EngineErrorsAreReported) {
  nwp_test::run([] {
    uint8_t in[16] = {}, out[80], iv[16] = {};
    size_t length = sizeof out;
    VexuHalCryptoAes* aes = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, key32, 16, VexuHalCryptoWrappingModeOff);
    VexuHalCryptoEcdsa* ecdsa =
        vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, key32, 32, VexuHalCryptoWrappingModeOff);
    VexuHalCryptoHmac* hmac =
        vexu_hal_crypto_hmac_init(VexuHalCryptoHmacShaModeSha1, key32, 20, VexuHalCryptoWrappingModeOff);
    struct Case {
      const char* call;
      // The operations capture the handles, buffers and length by reference, as each one runs
      // twice on the same objects: once failing, once succeeding.
      std::function<bool()> op;
      const char* log;
    };
    const std::vector<Case> cases = {
        {"sl_si91x_aes", [&] { return vexu_hal_crypto_aes_encrypt(aes, iv, in, 16, out); },
         "AES encryption failed, Error Code : 0x00000001"},
        {"sl_si91x_aes", [&] { return vexu_hal_crypto_aes_decrypt(aes, iv, in, 16, out); },
         "AES decryption failed, Error Code : 0x00000001"},
        {"sl_si91x_ecdsa", [&] { return vexu_hal_crypto_ecdsa_sign(ecdsa, in, 16, out, &length); },
         "Failed to sign data, Error Code : 0x00000001"},
        {"sl_si91x_hmac", [&] { return vexu_hal_crypto_hmac_digest(hmac, in, 16, out, 20); },
         "Failed to compute HMAC, , Error Code : 0x00000001"},
        {"sl_si91x_sha", [&] { return vexu_hal_crypto_sha(VexuHalCryptoShaModeSha1, in, 16, out, 20); },
         "Failed, Error Code : 0x00000001"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.log);
      // Status 1 for one call: the next call to the engine fails and the one after it works again.
      ASSERT_TRUE(sim::nwp::fail(c.call, 1, 1));
      LogCapture log;
      EXPECT_FALSE(c.op());
      EXPECT_EQ(log.count("[E][Crypto]"), 1u) << log.text;
      EXPECT_TRUE(log.has(c.log)) << log.text;
      // The length is the buffer's capacity going in and the signature's size coming out, so it is
      // set again before the second try.
      length = sizeof out;
      EXPECT_TRUE(c.op()) << "the handle stays usable";
    }
    vexu_hal_crypto_aes_deinit(aes);
    vexu_hal_crypto_ecdsa_deinit(ecdsa);
    vexu_hal_crypto_hmac_deinit(hmac);
  });
  // Outside the key store a failed wrap still stops the system.
  expect_crash(
      [] {
        // Armed inside the body because the run takes place in the child process; a failure armed
        // outside would not be part of that run.
        sim::nwp::fail("sl_si91x_wrap", 1, 1);
        uint8_t w[32];
        vexu_hal_crypto_wrap_key(32, key32, w);
      },
      "Failed to wrap key");
}
