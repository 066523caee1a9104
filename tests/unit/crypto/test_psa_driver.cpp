// The network processor's PSA key location: a wrapped key imported there
// signs on the engine, and the signature verifies with the public key of the
// plain key in local storage; what the location does not take is refused
// without touching local keys.
#include <string.h>

#include <vector>

#include "nwp_test_support.h"
#include "psa/crypto.h"
#include "sl_si91x_psa_driver.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace {

// PSA picks the driver by the location half of the lifetime, so this value alone sends an import
// to the engine; PSA_KEY_LIFETIME_VOLATILE keeps the key local.
constexpr psa_key_lifetime_t kEngineVolatile =
    PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(PSA_KEY_PERSISTENCE_VOLATILE, SL_SI91X_PSA_KEY_LOCATION);
constexpr psa_algorithm_t kEcdsa256 = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

const uint8_t kMessage[] = "a message signed with the wrapped key";

// Has to run before any other PSA call in a test. The driver is registered ahead of
// psa_crypto_init, and a second registration with the same IV must succeed too.
void start() {
  static const uint8_t iv[] = VEXU_HAL_CRYPTO_WRAP_IV;
  ASSERT_EQ(sl_si91x_psa_driver_register(iv), SL_STATUS_OK);
  ASSERT_EQ(sl_si91x_psa_driver_register(iv), SL_STATUS_OK) << "registering again";
  ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
}

psa_key_attributes_t pair_attributes(psa_key_lifetime_t lifetime, size_t bits, psa_algorithm_t alg) {
  psa_key_attributes_t a = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&a, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&a, bits);
  // EXPORT is granted on purpose: when exporting an engine key fails, a missing usage flag cannot
  // be the reason.
  psa_set_key_usage_flags(&a, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE | PSA_KEY_USAGE_EXPORT);
  psa_set_key_algorithm(&a, alg);
  psa_set_key_lifetime(&a, lifetime);
  return a;
}

// Both locations go through here with the same attributes apart from the lifetime, so differing
// results come from the location and the key bytes.
psa_status_t import(psa_key_lifetime_t lifetime, size_t bits, const uint8_t* key, size_t size, psa_key_id_t* id,
                    psa_algorithm_t alg = kEcdsa256) {
  psa_key_attributes_t a = pair_attributes(lifetime, bits, alg);
  return psa_import_key(&a, key, size, id);
}

// The public key of a plain private key, through a local key.
std::vector<uint8_t> public_of(const uint8_t* key, size_t size, size_t bits) {
  psa_key_id_t id = 0;
  EXPECT_EQ(import(PSA_KEY_LIFETIME_VOLATILE, bits, key, size, &id), PSA_SUCCESS);
  // 65 bytes hold the larger point, P-256; P-224 needs 57, and the resize below cuts the vector to
  // what was written.
  std::vector<uint8_t> out(65);
  size_t length = 0;
  EXPECT_EQ(psa_export_public_key(id, out.data(), out.size(), &length), PSA_SUCCESS);
  out.resize(length);
  psa_destroy_key(id);
  return out;
}

// Sets no lifetime, so the public key is a local volatile one and the check does not depend on the
// engine that signed. The status is returned, not asserted, because one caller expects a refusal.
psa_status_t verify(const std::vector<uint8_t>& public_key, size_t bits, const uint8_t* message, size_t size,
                    const uint8_t* signature, size_t signature_size) {
  psa_key_attributes_t a = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&a, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&a, bits);
  psa_set_key_usage_flags(&a, PSA_KEY_USAGE_VERIFY_MESSAGE);
  psa_set_key_algorithm(&a, kEcdsa256);
  psa_key_id_t id = 0;
  EXPECT_EQ(psa_import_key(&a, public_key.data(), public_key.size(), &id), PSA_SUCCESS);
  psa_status_t status = psa_verify_message(id, kEcdsa256, message, size, signature, signature_size);
  psa_destroy_key(id);
  return status;
}

}  // namespace

TEST(PsaEngineDriver, WrappedKeySignsAndThePlainKeysPublicHalfVerifies) {
  nwp_test::run([] {
    start();
    struct Case {
      size_t bits;
      size_t plain_size;
    };
    // Only the plain size follows the curve; the wrapped form is imported as 32 bytes for both.
    const Case cases[] = {{256, 32}, {224, 28}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bits);
      uint8_t plain[32];
      // Runs 0x11, 0x14, 0x17 up to 0x6E. The number is nonzero and its top byte is far below the
      // FF that starts both curve orders, so it is a valid private key for each.
      for (size_t i = 0; i < sizeof plain; ++i) plain[i] = static_cast<uint8_t>(0x11 + 3 * i);
      uint8_t wrapped[32] = {};
      vexu_hal_crypto_wrap_key(static_cast<uint32_t>(c.plain_size), plain, wrapped);
      // Guards the test itself: if wrapping changed nothing, a driver that took plain keys would
      // pass.
      ASSERT_NE(memcmp(wrapped, plain, c.plain_size), 0);

      psa_key_id_t id = 0;
      ASSERT_EQ(import(kEngineVolatile, c.bits, wrapped, sizeof wrapped, &id), PSA_SUCCESS);
      uint8_t signature[72] = {};
      size_t length = 0;
      ASSERT_EQ(psa_sign_message(id, kEcdsa256, kMessage, sizeof kMessage, signature, sizeof signature, &length),
                PSA_SUCCESS);
      // The signature is the two raw numbers side by side, 64 bytes for P-256 and 56 for P-224,
      // not a DER structure.
      EXPECT_EQ(length, 2 * c.plain_size);
      uint8_t exported[65];
      // This call may overwrite length, which is why the verifications below spell the size as 2 *
      // c.plain_size.
      EXPECT_NE(psa_export_key(id, exported, sizeof exported, &length), PSA_SUCCESS) << "the key stays on the engine";
      EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);

      const std::vector<uint8_t> public_key = public_of(plain, c.plain_size, c.bits);
      EXPECT_EQ(verify(public_key, c.bits, kMessage, sizeof kMessage, signature, 2 * c.plain_size), PSA_SUCCESS);
      uint8_t other[sizeof kMessage];
      memcpy(other, kMessage, sizeof other);
      // One flipped bit must turn the result into an invalid signature, which shows that the
      // success above depended on the message.
      other[0] ^= 1;
      EXPECT_EQ(verify(public_key, c.bits, other, sizeof other, signature, 2 * c.plain_size),
                PSA_ERROR_INVALID_SIGNATURE);
    }
  });
}

TEST(PsaEngineDriver, RefusesWhatTheLocationDoesNotHoldAndLeavesLocalKeysAlone) {
  nwp_test::run([] {
    start();
    // One byte longer than the wrapped form, so the 33-byte case reads inside the array.
    uint8_t wrapped[33] = {};
    for (size_t i = 0; i < sizeof wrapped; ++i) wrapped[i] = static_cast<uint8_t>(i + 1);
    psa_key_id_t id = 0;
    const psa_key_lifetime_t engine_persistent =
        PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(PSA_KEY_PERSISTENCE_DEFAULT, SL_SI91X_PSA_KEY_LOCATION);
    struct Case {
      psa_key_lifetime_t lifetime;
      size_t bits;
      size_t size;
      psa_status_t expected;
    };
    // Each row changes one field of the accepted combination (volatile, 256 bits, 32 bytes), so
    // each status can be traced to that field.
    const Case cases[] = {
        {kEngineVolatile, 256, 31, PSA_ERROR_INVALID_ARGUMENT},  // not the wrapped form
        {kEngineVolatile, 256, 33, PSA_ERROR_INVALID_ARGUMENT},
        {kEngineVolatile, 384, 32, PSA_ERROR_NOT_SUPPORTED},  // a curve the engine lacks
        {kEngineVolatile, 0, 32, PSA_ERROR_NOT_SUPPORTED},    // the curve must be named
        {engine_persistent, 256, 32, PSA_ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
      psa_key_attributes_t a = pair_attributes(c.lifetime, c.bits, kEcdsa256);
      // A persistent key needs an id. The volatile rows must not get one, since psa_set_key_id
      // would turn their lifetime persistent.
      if (c.lifetime == engine_persistent) psa_set_key_id(&a, 0x100);
      EXPECT_EQ(psa_import_key(&a, wrapped, c.size, &id), c.expected) << c.lifetime << " " << c.bits << " " << c.size;
    }

    // The failed imports left no slot taken: the eight slots are all free.
    std::vector<psa_key_id_t> ids;
    // A slot leaked by a refused import would make one of these eight fail, and the message tells
    // which.
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(import(kEngineVolatile, 256, wrapped, 32, &id), PSA_SUCCESS) << i;
      ids.push_back(id);
    }
    // The ninth import shows that eight really is the limit, so the loop above did test for leaks.
    EXPECT_EQ(import(kEngineVolatile, 256, wrapped, 32, &id), PSA_ERROR_INSUFFICIENT_MEMORY);
    // Empties the slots again; the next engine import needs one.
    for (psa_key_id_t k : ids) EXPECT_EQ(psa_destroy_key(k), PSA_SUCCESS);

    // Deterministic ECDSA is not the engine's.
    ASSERT_EQ(import(kEngineVolatile, 256, wrapped, 32, &id, PSA_ALG_DETERMINISTIC_ECDSA(PSA_ALG_SHA_256)),
              PSA_SUCCESS);
    uint8_t signature[64];
    size_t length = 0;
    // The key was imported with this very algorithm in its policy, so the refusal comes from the
    // engine and not from a permission check.
    EXPECT_EQ(psa_sign_message(id, PSA_ALG_DETERMINISTIC_ECDSA(PSA_ALG_SHA_256), kMessage, sizeof kMessage, signature,
                               sizeof signature, &length),
              PSA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);

    // Local keys: volatile ones as before; a persistent one is refused.
    uint8_t plain[32];
    for (size_t i = 0; i < sizeof plain; ++i) plain[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(import(PSA_KEY_LIFETIME_VOLATILE, 256, plain, sizeof plain, &id), PSA_SUCCESS);
    // The same call and buffer as for an engine key; only the lifetime given at import differs,
    // and local signing must still work with the driver registered.
    EXPECT_EQ(psa_sign_message(id, kEcdsa256, kMessage, sizeof kMessage, signature, sizeof signature, &length),
              PSA_SUCCESS);
    EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    psa_key_attributes_t a = pair_attributes(PSA_KEY_LIFETIME_PERSISTENT, 256, kEcdsa256);
    psa_set_key_id(&a, 0x101);
    EXPECT_EQ(psa_import_key(&a, plain, sizeof plain, &id), PSA_ERROR_DATA_INVALID) << "the storage refuses it";
    // Looking the id up afterwards checks that the refused import left no key behind under 0x101.
    psa_key_attributes_t stored = PSA_KEY_ATTRIBUTES_INIT;
    EXPECT_NE(psa_get_key_attributes(psa_key_id_t{0x101}, &stored), PSA_SUCCESS);
  });
}
