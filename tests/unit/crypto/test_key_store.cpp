// The key store's records in the common flash: byte layout, bounds and
// partitions, CRC, corrupt stores, wrapping, derived records and the
// failures of the flash and the engine under it.
#include <string.h>

#include <string>
#include <vector>

#include "mbedtls/ecp.h"
#include "mbedtls/pk.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_csr.h"
#include "nwp_test_support.h"
#include "sim/state_file.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

using runtime_test::LogCapture;

namespace {

constexpr VexuHalCryptoPartition kMain = VexuHalCryptoPartitionMain;
constexpr VexuHalCryptoPartition kUser = VexuHalCryptoPartitionUser;

// The outcome of one store call, kept after the key object is freed.
struct Written {
  VexuHalCryptoStatus status;
  uint32_t address;
};

// Stores one record filled with a single byte value. The fill comes before the store's own size
// checks, so the size must not exceed the 996 bytes of the data area. Type and flags are plain
// numbers, which lets the tables below write them briefly.
Written write_key(VexuHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags, uint16_t size,
                  uint8_t fill = 0x5A) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  key->header.type = type;
  key->header.id = id;
  key->header.flags = flags;
  key->header.size = size;
  memset(key->data, fill, size);
  // Braced initialisers are evaluated from left to right, so the address is read after the write
  // has set it. Swapping the members of Written would break this.
  Written w{vexu_hal_crypto_storage_write(key), key->address};
  vexu_hal_crypto_storage_free(key);
  return w;
}

VexuHalCryptoStatus read_key(VexuHalCryptoPartition partition, uint32_t type, uint32_t id,
                             std::vector<uint8_t>* data = nullptr) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  VexuHalCryptoStatus status = vexu_hal_crypto_storage_read(key, (VexuHalCryptoKeyType)type, id);
  // The bytes are copied whatever the status was, so a caller must look at the status before
  // relying on them.
  if (data != nullptr) data->assign(key->data, key->data + key->header.size);
  vexu_hal_crypto_storage_free(key);
  return status;
}

// Every record of the partition as (type, id), and the status that ended the walk.
VexuHalCryptoStatus list(VexuHalCryptoPartition partition, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  VexuHalCryptoStatus status;
  // The key object doubles as the cursor, so the same one goes into each call. NotFound is the
  // regular end of the walk; another status means that it broke off.
  while ((status = vexu_hal_crypto_storage_get_next_key(key)) == VexuHalCryptoStatusOk) {
    out->push_back({(uint32_t)key->header.type, (uint32_t)key->header.id});
  }
  vexu_hal_crypto_storage_free(key);
  return status;
}

// The header address of every record the quiet header walk passes, and the
// status that ended it.
VexuHalCryptoStatus walk_headers(VexuHalCryptoPartition partition, std::vector<uint32_t>* out) {
  VexuHalCryptoHeaderWalk walk;
  vexu_hal_crypto_storage_header_walk_begin(&walk, partition);
  VexuHalCryptoStatus status;
  uint32_t flash_status = 0;
  // The position lives in the walk object, which needs no freeing. The flash status is collected
  // because the call asks for it, and is not examined here.
  while ((status = vexu_hal_crypto_storage_header_walk_next(&walk, &flash_status)) == VexuHalCryptoStatusOk) {
    out->push_back(walk.address);
  }
  return status;
}

// Changes the flash image directly, without going through the store, to imitate damage. There is
// no bounds check: the address plus the number of bytes must stay within the image.
void poke(uint32_t address, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> image = sim::nwp::flash_image();
  std::copy(bytes.begin(), bytes.end(), image.begin() + address);
  sim::nwp::flash_set_image(image);
}

}  // namespace

TEST(KeyStore, RecordBytesAndCrcMatchTheGoldenRecord) {
  nwp_test::run([] {
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kMain);
    key->header.type = VexuHalCryptoKeyTypeAes128;
    key->header.id = 1;
    key->header.size = 16;
    for (int i = 0; i < 16; ++i) key->data[i] = (uint8_t)i;
    ASSERT_EQ(vexu_hal_crypto_storage_write(key), VexuHalCryptoStatusOk);
    EXPECT_EQ(key->address, 0u);
    // The same value stands in the record below as 6A 36 7D 28, at bytes 24 to 27, just before the
    // data.
    EXPECT_EQ(key->header.crc32, 0x287D366Au);
    vexu_hal_crypto_storage_free(key);
    // Worked out by hand: the header fields little-endian, then the CRC-32
    // (IEEE) over header bytes 0-23 and the data zero-extended to 996 bytes.
    const std::vector<uint8_t> golden = {0x56, 0x41, 0x52, 0x44, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0x6A, 0x36, 0x7D, 0x28, 0x00, 0x01, 0x02, 0x03, 0x04,
                                         0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    EXPECT_EQ(nwp_test::flash(0, golden.size()), golden);
    // The record takes 28 + 16 = 44 bytes; what follows must still be erased, so the store writes
    // the used length and not a full 1024-byte slot.
    EXPECT_TRUE(nwp_test::erased(golden.size(), 0x5000 - golden.size()));
  });
}

// Each case starts from an erased store, writes the `before` records (all
// must succeed), then the record under test.
TEST(KeyStore, BoundsAndPartitions) {
  // A plain record that must already be in the store before the write under test.
  struct Prior {
    VexuHalCryptoPartition partition;
    uint32_t type, id;
    uint16_t size;
  };
  struct Case {
    const char* name;
    std::vector<Prior> before;
    VexuHalCryptoPartition partition;
    uint32_t type, id, flags;
    uint16_t size;
    VexuHalCryptoStatus expected;
    uint32_t address;  // where it lands (when Ok)
    const char* log;   // an error line it must log, or nullptr
  };
  // Each takes 28 + 996 = 1024 bytes, so 15 of them end at 15 * 1024 = 0x3C00, where the next
  // record would begin.
  std::vector<Prior> main_full;  // 15 records of 1024 bytes: Main up to 0x3BFF
  for (uint32_t i = 0; i < 15; ++i) main_full.push_back({kMain, 13, i, 996});
  std::vector<Prior> main_tail = main_full;
  // Adds 28 + 500 = 528 bytes (0x210), which moves the next free address from 0x3C00 to 0x3E10.
  main_tail.push_back({kMain, 13, 100, 500});
  // A record fits Main while its start plus 28 plus its stored size is at most 0x3FFF. From
  // 0x3C00, 995 bytes give 15360 + 28 + 995 = 16383, which just fits, and 996 give 16384, which
  // does not. From 0x3E10 the limit is 467: 15888 + 28 + 467 = 16383. Wrapping rounds the size up
  // to 16 first, so 465 becomes 480 and ends at 16396.
  const std::vector<Case> cases = {
      {"first record of Main", {}, kMain, 0, 1, 0, 16, VexuHalCryptoStatusOk, 0x0000, nullptr},
      {"first record of User", {}, kUser, 0, 1, 0, 16, VexuHalCryptoStatusOk, 0x4000, nullptr},
      {"appended after the last", {{kMain, 0, 1, 16}}, kMain, 0, 2, 0, 16, VexuHalCryptoStatusOk, 44, nullptr},
      {"same type and id",
       {{kMain, 0, 1, 16}},
       kMain,
       0,
       1,
       0,
       16,
       VexuHalCryptoStatusDuplicate,
       0,
       "Key with type 0 and id 0x00000001 already exists"},
      {"same type and id in the other partition",
       {{kMain, 0, 1, 16}},
       kUser,
       0,
       1,
       0,
       16,
       VexuHalCryptoStatusOk,
       0x4000,
       nullptr},
      {"996 bytes fit", {}, kMain, 12, 1, 0, 996, VexuHalCryptoStatusOk, 0, nullptr},
      {"size 0 is refused before anything is written",
       {},
       kMain,
       0,
       1,
       0,
       0,
       VexuHalCryptoStatusFail,
       0,
       "Key of size 0 cannot be stored"},
      {"wrapped 996 bytes would be 1008",
       {},
       kMain,
       0,
       1,
       1,
       996,
       VexuHalCryptoStatusFail,
       0,
       "Wrapped key exceeds record size"},
      {"ends on the last address", main_full, kMain, 12, 99, 0, 995, VexuHalCryptoStatusOk, 0x3C00, nullptr},
      {"one byte past the last address", main_full, kMain, 12, 99, 0, 996, VexuHalCryptoStatusStorageFull, 0,
       "Key exceeds storage limits"},
      // After one more record of 500 bytes, 467 bytes are left before the last address.
      {"plain 467 bytes fit the rest", main_tail, kMain, 12, 99, 0, 467, VexuHalCryptoStatusOk, 0x3E10, nullptr},
      // 465 plain bytes would fit, their 480 wrapped ones do not: the stored size counts.
      {"wrapped size is what must fit", main_tail, kMain, 0, 99, 1, 465, VexuHalCryptoStatusStorageFull, 0,
       "Key exceeds storage limits"},
      {"Main full does not spill into User", main_full, kUser, 12, 99, 0, 996, VexuHalCryptoStatusOk, 0x4000, nullptr},
  };
  nwp_test::run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Without the erase, records of earlier cases would shift the addresses and turn later
      // writes into duplicates.
      nwp_test::erase_all();
      for (const Prior& p : c.before)
        ASSERT_EQ(write_key(p.partition, p.type, p.id, 0, p.size).status, VexuHalCryptoStatusOk);
      // Taken after the earlier records are in place, so the comparison below covers them as well
      // as the free space.
      const std::vector<uint8_t> before = sim::nwp::flash_image();
      LogCapture log;
      Written w = write_key(c.partition, c.type, c.id, c.flags, c.size);
      EXPECT_EQ(w.status, c.expected);
      if (c.log != nullptr) {
        EXPECT_TRUE(log.has(c.log)) << log.text;
      }
      if (c.expected == VexuHalCryptoStatusOk) {
        EXPECT_EQ(w.address, c.address);
        // Reading back has to pass over the earlier records of the partition, so it also shows
        // that their sizes lead the walk to the new one.
        EXPECT_EQ(read_key(c.partition, c.type, c.id), VexuHalCryptoStatusOk);
      } else {
        EXPECT_EQ(sim::nwp::flash_image(), before) << "a refused write leaves the flash as it was";
      }
    }
  });
}

// NotFound has two uses: a search without a match, and a listing that has reached erased flash,
// even if it passed no record.
TEST(KeyStore, EmptyPartitionReadsNothing) {
  nwp_test::run([] {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    EXPECT_EQ(read_key(kMain, 0, 1), VexuHalCryptoStatusNotFound);
    EXPECT_EQ(list(kUser, &records), VexuHalCryptoStatusNotFound);
    EXPECT_TRUE(records.empty());
  });
}

TEST(KeyStore, AlteredByteFailsCrcButStaysListed) {
  nwp_test::run([] {
    ASSERT_EQ(write_key(kMain, 0, 1, 0, 16).status, VexuHalCryptoStatusOk);
    ASSERT_EQ(write_key(kMain, 4, 2, 0, 32).status, VexuHalCryptoStatusOk);
    // Data begins 28 bytes into the record, so this is its fourth data byte, changed from the fill
    // value 0x5A to 0.
    poke(28 + 3, {0x00});  // NOR: clearing bits is what a stray write can do
    LogCapture log;
    EXPECT_EQ(read_key(kMain, 0, 1), VexuHalCryptoStatusErrorCrc);
    EXPECT_TRUE(log.has("Error: Key CRC32 mismatch for read key"));
    // The second record starts at 44 and is found by the first one's header, which is intact;
    // damaged data does not cut off what lies behind it.
    EXPECT_EQ(read_key(kMain, 4, 2), VexuHalCryptoStatusOk);
    std::vector<std::pair<uint32_t, uint32_t>> records;
    EXPECT_EQ(list(kMain, &records), VexuHalCryptoStatusNotFound);
    EXPECT_EQ(records, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {4, 2}}));
  });
}

// A header that is neither a record nor erased flash stops every walk: it is
// never read as a record nor written over as free space.
TEST(KeyStore, CorruptHeadersStopTheWalk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
  };
  // The first header has a believable size of 16 behind the wrong first bytes; the second starts
  // correctly but gives size 0x03E8 = 1000, over the limit of 996. So each check is tested without
  // help from the other.
  const std::vector<Case> cases = {
      {"foreign magic", {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0x10, 0x00}},
      {"size beyond the data area", {0x56, 0x41, 0x52, 0x44, 0xFF, 0xFF, 0xE8, 0x03}},  // 1000
  };
  nwp_test::run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      nwp_test::erase_all();
      ASSERT_EQ(write_key(kMain, 0, 1, 0, 16).status, VexuHalCryptoStatusOk);
      // 28 + 16 = 44 is where the next record would go, directly behind the one just written.
      poke(44, c.header);
      const std::vector<uint8_t> before = sim::nwp::flash_image();
      LogCapture log;
      EXPECT_EQ(read_key(kMain, 0, 1), VexuHalCryptoStatusOk) << "records before it still read";
      // Record 1 lies before the damage and is found first, but a search for record 2 has to go
      // through the bad header. That gives Fail and not NotFound, as what lies behind it is
      // unknown.
      EXPECT_EQ(read_key(kMain, 0, 2), VexuHalCryptoStatusFail);
      // The write fails too: it must look through the partition for duplicates and free space, and
      // cannot get past the bad header.
      EXPECT_EQ(write_key(kMain, 0, 2, 0, 16).status, VexuHalCryptoStatusFail);
      std::vector<std::pair<uint32_t, uint32_t>> records;
      EXPECT_EQ(list(kMain, &records), VexuHalCryptoStatusFail);
      EXPECT_EQ(records.size(), 1u);
      EXPECT_TRUE(log.has("Corrupt key storage header at 0x0000002c")) << log.text;
      EXPECT_EQ(sim::nwp::flash_image(), before);
      // The header walk ends there too, without a log line.
      log.text.clear();
      std::vector<uint32_t> places;
      // This walk ends with NotFound at a corrupt header just as at erased flash, so its status
      // does not tell the two apart; the listing above does, with Fail.
      EXPECT_EQ(walk_headers(kMain, &places), VexuHalCryptoStatusNotFound);
      EXPECT_EQ(places, std::vector<uint32_t>{0});
      EXPECT_FALSE(log.has("Corrupt key storage header")) << log.text;
    }
  });
}

TEST(KeyStore, WrappedKeysRoundTripThroughTheEngine) {
  nwp_test::run([] {
    // A wrapped 28-byte P-224 key is stored with 32 bytes, and the caller's
    // record then holds the wrapped bytes.
    uint8_t plain[28];
    // Random bytes serve as a private key since nearly every 28-byte value lies below the order of
    // P-224.
    ASSERT_EQ(vexu_hal_crypto_storage_gen_random_buf(plain, sizeof plain), VexuHalCryptoStatusOk);
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kMain);
    key->header.type = VexuHalCryptoKeyTypeEcdsaPriv224;
    key->header.id = 7;
    key->header.size = sizeof plain;
    memcpy(key->data, plain, sizeof plain);
    // Must come before the write: deriving the public key needs the plain private key, and a write
    // with the wrap flag replaces the bytes in this object. The call also stores the public record
    // under the same id, which is read back below.
    ASSERT_EQ(vexu_hal_crypto_storage_gen_asymmetric_pub_key(key), VexuHalCryptoStatusOk);
    key->header.flags = VexuHalCryptoKeyFlagWrap;
    ASSERT_EQ(vexu_hal_crypto_storage_write(key), VexuHalCryptoStatusOk);
    // Wrapping works on blocks of 16 bytes, so 28 grows to 32.
    EXPECT_EQ(key->header.size, 32);
    EXPECT_NE(memcmp(key->data, plain, sizeof plain), 0) << "wrapped bytes never equal the plain ones";
    vexu_hal_crypto_storage_free(key);

    // The engine signs with the stored wrapped key; the derived public key verifies.
    VexuHalCryptoKey* stored = vexu_hal_crypto_storage_alloc(kMain);
    VexuHalCryptoKey* pub = vexu_hal_crypto_storage_alloc(kMain);
    ASSERT_EQ(vexu_hal_crypto_storage_read(stored, VexuHalCryptoKeyTypeEcdsaPriv224, 7), VexuHalCryptoStatusOk);
    ASSERT_EQ(vexu_hal_crypto_storage_read(pub, VexuHalCryptoKeyTypeEcdsaPub224, 7), VexuHalCryptoStatusOk);
    // The wrap flag was set on the private record after the public one had been derived, and the
    // public record must not carry it.
    EXPECT_EQ(pub->header.flags, 0u);
    uint8_t message[] = "a message to sign";
    uint8_t signature[80];
    size_t length = sizeof signature;
    // The signer gets 28, the length of the private key itself, although the stored wrapped form
    // has 32 bytes.
    VexuHalCryptoEcdsa* signer =
        vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, stored->data, 28, VexuHalCryptoWrappingModeOn);
    ASSERT_TRUE(vexu_hal_crypto_ecdsa_sign(signer, message, sizeof message, signature, &length));
    // 57 bytes are an uncompressed P-224 point: one format byte and two coordinates of 28 bytes.
    VexuHalCryptoEcdsa* verifier = vexu_hal_crypto_ecdsa_verify_init(VexuHalCryptoEcdsaModeSha256, pub->data, 57);
    EXPECT_TRUE(vexu_hal_crypto_ecdsa_verify(verifier, message, sizeof message, signature, (uint16_t)length));
    // One flipped bit changes the digest, so the signature no longer fits. The result is false as
    // for an engine failure, and the absence of an error line is what sets the two apart.
    message[0] ^= 1;
    LogCapture log;
    EXPECT_FALSE(vexu_hal_crypto_ecdsa_verify(verifier, message, sizeof message, signature, (uint16_t)length));
    EXPECT_FALSE(log.has("[E]")) << "an invalid signature is no error";
    vexu_hal_crypto_ecdsa_deinit(signer);
    vexu_hal_crypto_ecdsa_deinit(verifier);
    vexu_hal_crypto_storage_free(stored);
    vexu_hal_crypto_storage_free(pub);

    // AES: a wrapped key encrypts as its plain form does.
    uint8_t aes_key[16], iv[16] = {}, input[32] = {1, 2, 3}, plain_out[32], wrapped_out[32], wrapped_key[16];
    ASSERT_EQ(vexu_hal_crypto_storage_gen_random_buf(aes_key, sizeof aes_key), VexuHalCryptoStatusOk);
    // A 16-byte key is already a full block, so its wrapped form has the same size and fits an
    // array of 16.
    vexu_hal_crypto_wrap_key(sizeof aes_key, aes_key, wrapped_key);
    VexuHalCryptoAes* a = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, aes_key, 16, VexuHalCryptoWrappingModeOff);
    VexuHalCryptoAes* b =
        vexu_hal_crypto_aes_init(VexuHalCryptoAesModeCBC, wrapped_key, 16, VexuHalCryptoWrappingModeOn);
    // Both handles get the same mode, IV and input, so equal output means that they work with the
    // same key.
    ASSERT_TRUE(vexu_hal_crypto_aes_encrypt(a, iv, input, sizeof input, plain_out));
    ASSERT_TRUE(vexu_hal_crypto_aes_encrypt(b, iv, input, sizeof input, wrapped_out));
    EXPECT_EQ(memcmp(plain_out, wrapped_out, sizeof plain_out), 0);
    uint8_t back[32];
    ASSERT_TRUE(vexu_hal_crypto_aes_decrypt(b, iv, wrapped_out, sizeof wrapped_out, back));
    EXPECT_EQ(memcmp(back, input, sizeof input), 0);
    vexu_hal_crypto_aes_deinit(a);
    vexu_hal_crypto_aes_deinit(b);
  });
}

TEST(KeyStore, CsrParsesBackAndVerifiesWithTheDerivedPublicKey) {
  nwp_test::run([] {
    // The private key is never written by this test. The public key and the CSR are derived from
    // the object in memory and stored as records of their own types under its id, 0x42.
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kMain);
    key->header.type = VexuHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = 0x42;
    key->header.size = 32;
    ASSERT_EQ(vexu_hal_crypto_storage_gen_random_buf(key->data, 32), VexuHalCryptoStatusOk);
    ASSERT_EQ(vexu_hal_crypto_storage_gen_asymmetric_pub_key(key), VexuHalCryptoStatusOk);
    ASSERT_EQ(vexu_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Device 42, O=Test Org, C=DE"),
              VexuHalCryptoStatusOk);
    vexu_hal_crypto_storage_free(key);

    std::vector<uint8_t> der, point;
    ASSERT_EQ(read_key(kMain, VexuHalCryptoKeyTypeCsrDerEcdsa256, 0x42, &der), VexuHalCryptoStatusOk);
    ASSERT_EQ(read_key(kMain, VexuHalCryptoKeyTypeEcdsaPub256, 0x42, &point), VexuHalCryptoStatusOk);
    // One format byte and two coordinates of 32 bytes: an uncompressed P-256 point.
    ASSERT_EQ(point.size(), 65u);

    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    ASSERT_EQ(mbedtls_x509_csr_parse_der(&csr, der.data(), der.size()), 0);
    char subject[128];
    ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof subject, &csr.subject), 0);
    EXPECT_STREQ(subject, "CN=Device 42, O=Test Org, C=DE");
    // ecdsa-with-SHA256 without parameters, as the algorithm is defined.
    const std::vector<uint8_t> algorithm = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
    // The signature algorithm follows directly behind the request info, so its offset is the start
    // of the info within the request plus the length of the info. The 12 expected bytes are a
    // sequence of 10, holding the identifier alone; with a NULL parameter the sequence length
    // would be 0x0C and 05 00 would follow.
    const size_t after_info = static_cast<size_t>(csr.cri.p - csr.raw.p) + csr.cri.len;
    ASSERT_LE(after_info + algorithm.size(), der.size());
    EXPECT_EQ(std::vector<uint8_t>(der.begin() + after_info, der.begin() + after_info + algorithm.size()), algorithm);
    EXPECT_EQ(csr.sig_md, MBEDTLS_MD_SHA256);

    // The verifying key is built from the public record read out of the flash and not from the key
    // inside the CSR, so a mismatch between the two records would fail here.
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    ASSERT_EQ(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk);
    ASSERT_EQ(mbedtls_ecp_group_load(&ec->grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&ec->grp, &ec->Q, point.data(), point.size()), 0);
    uint8_t hash[32];
    // The signature covers the request info alone, including its DER header. The last argument, 0,
    // chooses SHA-256 over SHA-224.
    ASSERT_EQ(mbedtls_sha256_ret(csr.cri.p, csr.cri.len, hash, 0), 0);
    EXPECT_EQ(mbedtls_pk_verify(&pk, MBEDTLS_MD_SHA256, hash, sizeof hash, csr.sig.p, csr.sig.len), 0);
    mbedtls_pk_free(&pk);
    mbedtls_x509_csr_free(&csr);
  });
}

// A subject with an attribute but no value ("O=", or a repeated attribute
// emptied) has no encoding: refused before anything is written.
TEST(KeyStore, CsrSubjectWithAnEmptyValueIsRefused) {
  nwp_test::run([] {
    for (const char* subject : {"CN=teit, O=, 0u", "CN=", "O=Vexu, CN=", "CN=a, CN="}) {
      SCOPED_TRACE(subject);
      nwp_test::erase_all();
      VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kUser);
      key->header.type = VexuHalCryptoKeyTypeEcdsaPriv256;
      key->header.id = 7;
      key->header.size = 32;
      // This fill gives a valid P-256 private key, so the refusal can only come from the subject.
      memset(key->data, 0x11, 32);
      LogCapture log;
      EXPECT_EQ(vexu_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject), VexuHalCryptoStatusFail);
      EXPECT_TRUE(log.has("Failed to set subject name for CSR: " + std::to_string(MBEDTLS_ERR_X509_INVALID_NAME)))
          << log.text;
      vexu_hal_crypto_storage_free(key);
      // The range takes in Main from 0 and User from 0x4000, so a partly written CSR would be
      // noticed in either.
      EXPECT_TRUE(nwp_test::erased(0, 0x5000));
    }
  });
}

// The store with one AES record (type 0, id 1), as its flash image.
std::vector<uint8_t> store_with_one_record() {
  nwp_test::erase_all();
  EXPECT_EQ(write_key(kMain, 0, 1, 0, 16).status, VexuHalCryptoStatusOk);
  return sim::nwp::flash_image();
}

// Records of 32 bytes of (type, id) stored together; *failed as the store
// gave it.
VexuHalCryptoStatus write_set(const std::vector<std::pair<uint32_t, uint32_t>>& records, size_t* failed,
                              std::vector<uint32_t>* addresses = nullptr) {
  std::vector<VexuHalCryptoKey*> keys;
  for (const auto& [type, id] : records) {
    keys.push_back(vexu_hal_crypto_storage_alloc(kMain));
    keys.back()->header.type = type;
    keys.back()->header.id = id;
    keys.back()->header.size = 32;
  }
  const VexuHalCryptoStatus status = vexu_hal_crypto_storage_write_all(keys.data(), keys.size(), failed);
  for (VexuHalCryptoKey* key : keys) {
    if (addresses != nullptr) addresses->push_back(key->address);
    vexu_hal_crypto_storage_free(key);
  }
  return status;
}

// Records stored together are tested one by one as a single write tests
// one; a failure names the record it concerns and stores none of them.
TEST(KeyStore, RecordsStoredTogetherAreAllOrNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    VexuHalCryptoStatus expected;
    size_t failed;
  };
  // The failed value counts from 0. Record (0, 1) is in the flash from the set-up, so it clashes
  // at index 1; in the last case the clash is within the set itself, which comparing with the
  // flash alone would miss.
  const Case cases[] = {
      {"stored", {{10, 5}, {11, 5}, {8, 5}}, VexuHalCryptoStatusOk, 0},
      {"the second already stored", {{10, 5}, {0, 1}}, VexuHalCryptoStatusDuplicate, 1},
      {"the third repeats the first", {{10, 5}, {11, 5}, {10, 5}}, VexuHalCryptoStatusDuplicate, 2},
  };
  nwp_test::run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> before = store_with_one_record();
      // 99 is no index in these sets, so the check below shows that the call sets the value,
      // including 0 on success.
      size_t failed = 99;
      std::vector<uint32_t> addresses;
      EXPECT_EQ(write_set(c.records, &failed, &addresses), c.expected);
      EXPECT_EQ(failed, c.failed);
      if (c.expected == VexuHalCryptoStatusOk) {
        std::vector<std::pair<uint32_t, uint32_t>> stored;
        list(kMain, &stored);
        EXPECT_EQ(stored.size(), 1 + c.records.size());
        // The records are packed in the order given, directly behind the 44 bytes of the first
        // one: each takes 28 + 32 = 60, which gives 44, 104 and 164.
        for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(addresses[i], 28u + 16u + i * (28u + 32u));
      } else {
        EXPECT_EQ(sim::nwp::flash_image(), before);
      }
    }
  });
}

// Each failure of the processor under the store, injected as the board
// endpoint's `nwp fail` does, gives the store's status and error line and
// leaves the flash as it was.
TEST(KeyStore, ProcessorFailuresAreReported) {
  // The failure to arm is the named call, the status it gives and how many calls in a row get it;
  // the rest is the operation and its expected outcome.
  struct Case {
    const char* name;
    const char* call;
    uint32_t status;
    uint32_t count;
    std::function<VexuHalCryptoStatus()> operation;
    VexuHalCryptoStatus expected;
    const char* log;
  };
  uint8_t buffer[1024];
  // The operations would succeed without the injected failure: the read asks for the stored
  // record, and the writes use new ids. The last two cases fix the number of tries for random
  // data: after nine refusals the tenth try succeeds, while ten refusals use up the tries and are
  // reported.
  const std::vector<Case> cases = {
      {"flash read", "sl_si91x_command_to_read_common_flash", 0x10035, 1, [] { return read_key(kMain, 0, 1); },
       VexuHalCryptoStatusFail, "Failed to read from NWP flash: 0x00010035"},
      {"flash write", "sl_si91x_command_to_write_common_flash", 0x10035, 1,
       [] { return write_key(kMain, 0, 2, 0, 16).status; }, VexuHalCryptoStatusFail,
       "Failed to write to NWP flash: 0x00010035"},
      {"flash write of records stored together", "sl_si91x_command_to_write_common_flash", 0x10035, 1,
       [] {
         size_t failed = 0;
         return write_set({{10, 5}, {11, 5}, {8, 5}}, &failed);
       },
       VexuHalCryptoStatusFail, "Failed to write to NWP flash: 0x00010035"},
      {"key wrap", "sl_si91x_wrap", 0x1, 1, [] { return write_key(kMain, 0, 2, 1, 16).status; },
       VexuHalCryptoStatusFail, "Failed to wrap key: 0x00000001"},
      {"TRNG entropy", "sl_si91x_trng_entropy", 0x1, 1,
       [&] { return vexu_hal_crypto_storage_gen_random_buf(buffer, 16); }, VexuHalCryptoStatusFail,
       "Failed to check TRNG entropy: 0x00000001"},
      {"TRNG key", "sl_si91x_trng_program_key", 0x21, 1,
       [&] { return vexu_hal_crypto_storage_gen_random_buf(buffer, 16); }, VexuHalCryptoStatusFail,
       "Failed to program TRNG key: 0x00000021"},
      {"TRNG retry nine times", "sl_si91x_trng_get_random_num", 0xB62, 9,
       [&] { return vexu_hal_crypto_storage_gen_random_buf(buffer, 1024); }, VexuHalCryptoStatusOk, nullptr},
      {"TRNG retry ten times", "sl_si91x_trng_get_random_num", 0xB62, 10,
       [&] { return vexu_hal_crypto_storage_gen_random_buf(buffer, 1024); }, VexuHalCryptoStatusFail,
       "Failed to get random numbers: 0x00000b62"},
  };
  nwp_test::run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> before = store_with_one_record();
      // Armed after the record is stored, otherwise the set-up's own reads and writes would use up
      // the failure.
      ASSERT_TRUE(sim::nwp::fail(c.call, c.status, c.count));
      LogCapture log;
      EXPECT_EQ(c.operation(), c.expected);
      if (c.log != nullptr) {
        EXPECT_TRUE(log.has(c.log)) << log.text;
      }
      EXPECT_EQ(sim::nwp::flash_image(), before);
      // Drops what a case has not used up, so that it cannot hit the set-up of the next one.
      sim::nwp::clear_failures();
    }
  });
}

// A device on a state folder writes keys (one wrapped), stops, and a new run
// on the same folder reads them back byte for byte and still uses the
// wrapped one.
TEST(KeyStore, KeysSurviveARestartOnTheStateFolder) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/keystore-state-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  uint8_t aes_key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  uint8_t iv[16] = {}, block[16] = {0x11};
  nwp_test::run([&] {
    // Each run names the folder before it touches the store, so that the second one works on the
    // state which the first left behind.
    sim::set_state_dir(folder);
    // A plain record in the other partition, with 300 bytes, which is no multiple of 16: it must
    // come back with its exact size.
    ASSERT_EQ(write_key(kUser, VexuHalCryptoKeyTypeMatterSetup, 3, 0, 300, 0xA5).status, VexuHalCryptoStatusOk);
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kMain);
    key->header.type = VexuHalCryptoKeyTypeAes128;
    key->header.id = 5;
    key->header.flags = VexuHalCryptoKeyFlagWrap;
    key->header.size = 16;
    // The plain key stays in the test's own array, since the write replaces the bytes in the
    // object with the wrapped ones.
    memcpy(key->data, aes_key, 16);
    ASSERT_EQ(vexu_hal_crypto_storage_write(key), VexuHalCryptoStatusOk);
    vexu_hal_crypto_storage_free(key);
  });
  nwp_test::run([&] {
    sim::set_state_dir(folder);
    std::vector<uint8_t> data;
    ASSERT_EQ(read_key(kUser, VexuHalCryptoKeyTypeMatterSetup, 3, &data), VexuHalCryptoStatusOk);
    EXPECT_EQ(data, std::vector<uint8_t>(300, 0xA5));
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(kMain);
    ASSERT_EQ(vexu_hal_crypto_storage_read(key, VexuHalCryptoKeyTypeAes128, 5), VexuHalCryptoStatusOk);
    // What was read from the flash is still wrapped, so the handle needs the wrapping mode. Its
    // output can match the plain key's only if the engine of this run can unwrap what the earlier
    // run wrapped.
    VexuHalCryptoAes* a = vexu_hal_crypto_aes_init(VexuHalCryptoAesModeECB, key->data, 16, VexuHalCryptoWrappingModeOn);
    VexuHalCryptoAes* plain =
        vexu_hal_crypto_aes_init(VexuHalCryptoAesModeECB, aes_key, 16, VexuHalCryptoWrappingModeOff);
    uint8_t out[16], expected[16];
    ASSERT_TRUE(vexu_hal_crypto_aes_encrypt(a, iv, block, 16, out));
    ASSERT_TRUE(vexu_hal_crypto_aes_encrypt(plain, iv, block, 16, expected));
    EXPECT_EQ(memcmp(out, expected, 16), 0) << "the root key came back with the flash";
    vexu_hal_crypto_aes_deinit(a);
    vexu_hal_crypto_aes_deinit(plain);
    vexu_hal_crypto_storage_free(key);
  });
  // A failed ASSERT inside the lambdas leaves just the lambda, so the folder is removed in that
  // case as well.
  std::string cmd = "rm -rf " + folder;
  EXPECT_EQ(system(cmd.c_str()), 0);
}
