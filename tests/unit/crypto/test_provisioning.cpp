// Factory provisioning: the image the provisioning step writes is read back
// by the firmware's key store record by record, and its keys belong to its
// certificates.
#include <string.h>

#include "device_wrap.h"
#include "keystore_image.h"
#include "mbedtls/ecp.h"
#include "mbedtls/x509_crt.h"
#include "nwp_test_support.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

// The private keys are stored wrapped; the TLS key still signs what its
// certificate verifies.
TEST(Provisioning, FactoryImageReadsBackThroughTheKeyStore) {
  const std::vector<keystore::Record> plain = keystore::factory_records();
  for (const keystore::Record& r : plain) EXPECT_EQ(r.flags, 0u) << "a fixture's records are plain";
  const std::vector<keystore::Record> records = keystore::factory_records(keystore::wrap_on_device);
  for (const keystore::Record& r : records) {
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
      VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc((VexuHalCryptoPartition)r.partition);
      ASSERT_EQ(vexu_hal_crypto_storage_read(key, (VexuHalCryptoKeyType)r.type, r.id), VexuHalCryptoStatusOk);
      EXPECT_EQ(std::vector<uint8_t>(key->data, key->data + key->header.size), r.data);
      vexu_hal_crypto_storage_free(key);
    }
    // The TLS device key signs what its certificate's public key verifies.
    VexuHalCryptoKey* priv = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
    VexuHalCryptoKey* cert = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
    ASSERT_EQ(vexu_hal_crypto_storage_read(priv, VexuHalCryptoKeyTypeEcdsaPriv256, 17), VexuHalCryptoStatusOk);
    ASSERT_EQ(vexu_hal_crypto_storage_read(cert, VexuHalCryptoKeyTypeCrtDerEcdsa256, 17), VexuHalCryptoStatusOk);
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&crt, cert->data, cert->header.size), 0);
    uint8_t point[65];
    size_t length = 0;
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt.pk);
    ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point, sizeof point), 0);
    uint8_t message[] = "tls handshake";
    uint8_t signature[80];
    size_t sig_len = sizeof signature;
    ASSERT_EQ(priv->header.flags, (uint32_t)VexuHalCryptoKeyFlagWrap);
    VexuHalCryptoEcdsa* s = vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, priv->data, 32, VexuHalCryptoWrappingModeOn);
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

TEST(Provisioning, EveryDeviceGetsItsOwnSetupData) {
  auto passcode = [](const std::vector<keystore::Record>& rs) {
    for (const auto& r : rs) {
      if (r.type == 14 && r.id == 4) return r.data;
    }
    return std::vector<uint8_t>();
  };
  std::vector<uint8_t> a = passcode(keystore::factory_records()), b = passcode(keystore::factory_records());
  ASSERT_EQ(a.size(), 4u);
  EXPECT_NE(a, b);
}
