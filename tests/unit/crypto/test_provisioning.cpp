// Factory provisioning: the image the provisioning step writes is read back
// by the firmware's key store record by record, and its keys belong to its
// certificates.
#include <string.h>

#include <algorithm>

#include "device_wrap.h"
#include "keystore_image.h"
#include "mbedtls/ecp.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_crt.h"
#include "nwp_test_support.h"
#include "psa/crypto.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

// The private keys are stored wrapped; the TLS key still signs what its
// certificate verifies.
TEST(Provisioning, FactoryImageReadsBackThroughTheKeyStore) {
  const std::vector<keystore::Record> plain = keystore::factory_records();
  for (const keystore::Record& r : plain) EXPECT_EQ(r.flags, 0u) << "a fixture's records are plain";
  // Passing wrap_on_device is the only difference from the call above, so a flag of 1 comes from
  // the wrapping and not from the fixture.
  const std::vector<keystore::Record> records = keystore::factory_records(keystore::wrap_on_device);
  for (const keystore::Record& r : records) {
    // Exactly these two (type, id) pairs may carry the flag; a wrapped certificate fails here just
    // as a plain private key does.
    bool private_key = (r.type == 8 && r.id == 17) || (r.type == 13 && r.id == 0);
    EXPECT_EQ(r.flags, private_key ? 1u : 0u) << r.type << ":" << r.id;
  }
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(keystore::build_image(records, &image, &error)) << error;
  nwp_test::run([&] {
    sim::nwp::flash_set_image(image);
    for (const keystore::Record& r : records) {
      SCOPED_TRACE(std::to_string(r.type) + ":" + std::to_string(r.id));
      // The key is allocated in the record's own partition, so a record filed under the wrong one
      // is not found by the read.
      VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc((VexuHalCryptoPartition)r.partition);
      ASSERT_EQ(vexu_hal_crypto_storage_read(key, (VexuHalCryptoKeyType)r.type, r.id), VexuHalCryptoStatusOk);
      // The vector is built from the stored header's size, so a wrong length fails the comparison
      // as well as a wrong byte.
      EXPECT_EQ(std::vector<uint8_t>(key->data, key->data + key->header.size), r.data);
      vexu_hal_crypto_storage_free(key);
    }
    // The TLS device key signs what its certificate's public key verifies.
    VexuHalCryptoKey* priv = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
    VexuHalCryptoKey* cert = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
    // Key and certificate share id 17 and differ only in type; that shared id is what pairs them.
    ASSERT_EQ(vexu_hal_crypto_storage_read(priv, VexuHalCryptoKeyTypeEcdsaPriv256, 17), VexuHalCryptoStatusOk);
    ASSERT_EQ(vexu_hal_crypto_storage_read(cert, VexuHalCryptoKeyTypeCrtDerEcdsa256, 17), VexuHalCryptoStatusOk);
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&crt, cert->data, cert->header.size), 0);
    // An uncompressed P-256 point takes 65 bytes: one format byte and two 32-byte coordinates.
    uint8_t point[65];
    size_t length = 0;
    // Points into crt, so crt may be freed only after the last use of ec.
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt.pk);
    ASSERT_EQ(
        mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point, sizeof point), 0);
    // sizeof counts the closing zero, so 14 bytes are signed, and the same 14 are verified.
    uint8_t message[] = "tls handshake";
    uint8_t signature[80];
    // Goes in as the room in signature and is then used as the signature's length by the verify
    // call, so it has to be set before signing.
    size_t sig_len = sizeof signature;
    // Signing below runs with wrapping on, which suits priv->data only if the stored key really is
    // in wrapped form.
    ASSERT_EQ(priv->header.flags, (uint32_t)VexuHalCryptoKeyFlagWrap);
    VexuHalCryptoEcdsa* s =
        vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, priv->data, 32, VexuHalCryptoWrappingModeOn);
    ASSERT_TRUE(vexu_hal_crypto_ecdsa_sign(s, message, sizeof message, signature, &sig_len));
    VexuHalCryptoEcdsa* v = vexu_hal_crypto_ecdsa_verify_init(VexuHalCryptoEcdsaModeSha256, point, 65);
    EXPECT_TRUE(vexu_hal_crypto_ecdsa_verify(v, message, sizeof message, signature, (uint16_t)sig_len));
    vexu_hal_crypto_ecdsa_deinit(s);
    vexu_hal_crypto_ecdsa_deinit(v);
    mbedtls_x509_crt_free(&crt);
    vexu_hal_crypto_storage_free(priv);
    vexu_hal_crypto_storage_free(cert);
  });
}

// The certificates name ecdsa-with-SHA256 without parameters, as the
// algorithm is defined (in the signed part and after it), and each one an
// issuer of the image signed verifies with that issuer's key.
TEST(Provisioning, CertificatesNameTheirSignatureAlgorithmWithoutParameters) {
  const std::vector<uint8_t> with_null = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                          0xCE, 0x3D, 0x04, 0x03, 0x02, 0x05, 0x00};
  const std::vector<uint8_t> without = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
  // Counts the places where part occurs in der. After each hit the search resumes one byte further
  // on, and it stops when std::search returns the end.
  auto count = [](const std::vector<uint8_t>& der, const std::vector<uint8_t>& part) {
    size_t n = 0;
    for (auto at = der.begin(); (at = std::search(at, der.end(), part.begin(), part.end())) != der.end(); ++at) ++n;
    return n;
  };
  const std::vector<keystore::Record> records = keystore::factory_records();
  // Returns a copy of the first record that matches, or an empty vector. A missing certificate
  // does not slip through: it counts 0 where 2 are expected.
  auto der_of = [&](uint32_t type, uint32_t id) {
    for (const keystore::Record& r : records) {
      if (r.type == type && r.id == id) return r.data;
    }
    return std::vector<uint8_t>();
  };
  // A certificate's (type, id) and its issuer's id in the image (0: the
  // root's, not in it).
  const struct { uint32_t type, id, issuer_id; } certificates[] = {{12, 16, 0}, {12, 17, 16}, {13, 1, 2}, {13, 2, 0}};
  // mbedTLS verifies through the PSA layer.
  nwp_test::run([&] {
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    for (const auto& c : certificates) {
      SCOPED_TRACE(std::to_string(c.type) + ":" + std::to_string(c.id));
      const std::vector<uint8_t> der = der_of(c.type, c.id);
      // The two patterns already differ in their second byte, so one place can never count for
      // both.
      EXPECT_EQ(count(der, with_null), 0u);
      EXPECT_EQ(count(der, without), 2u);
      mbedtls_x509_crt crt;
      mbedtls_x509_crt_init(&crt);
      ASSERT_EQ(mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()), 0);
      EXPECT_EQ(crt.sig_md, MBEDTLS_MD_SHA256);
      if (c.issuer_id != 0) {
        // The issuer is looked up under the certificate's own type: 12:17 is checked with the key
        // of 12:16, and 13:1 with that of 13:2.
        const std::vector<uint8_t> issuer_der = der_of(c.type, c.issuer_id);
        mbedtls_x509_crt issuer;
        mbedtls_x509_crt_init(&issuer);
        ASSERT_EQ(mbedtls_x509_crt_parse_der(&issuer, issuer_der.data(), issuer_der.size()), 0);
        uint8_t hash[32];
        // The hash covers only tbs, the signed part of the certificate, as the issuer's signature
        // does. The last argument 0 selects SHA-256; 1 would give SHA-224.
        ASSERT_EQ(mbedtls_sha256_ret(crt.tbs.p, crt.tbs.len, hash, 0), 0);
        EXPECT_EQ(mbedtls_pk_verify(&issuer.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, crt.sig.p, crt.sig.len), 0);
        mbedtls_x509_crt_free(&issuer);
      }
      mbedtls_x509_crt_free(&crt);
    }
  });
}

TEST(Provisioning, EveryDeviceGetsItsOwnSetupData) {
  // Gives the data of record 14:4, or an empty vector if the image has none.
  auto passcode = [](const std::vector<keystore::Record>& rs) {
    for (const auto& r : rs) {
      if (r.type == 14 && r.id == 4) return r.data;
    }
    return std::vector<uint8_t>();
  };
  // Each call to factory_records stands for one device, so the two results must differ although
  // nothing in the arguments does.
  std::vector<uint8_t> a = passcode(keystore::factory_records()), b = passcode(keystore::factory_records());
  // Without this check a missing record in a would pass as different from b.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_NE(a, b);
}
