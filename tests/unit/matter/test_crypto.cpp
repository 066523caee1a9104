// The crypto porting layer: published test vectors for the symmetric
// algorithms, the argument checks, P-256 keys (ECDSA, ECDH, serialisation)
// and SPAKE2+ between a prover and the device's provisioned verifier.
#include <string>
#include <vector>

#include "QZTProviders.h"
#include "crypto/CHIPCryptoPAL.h"
#include "keystore_image.h"
#include "matter_test_support.h"
#include "sim/nwp.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using matter_test::from_hex;

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The crypto layer on a started stack (its random source is installed then).
void run_crypto(const std::function<void()>& body) {
  matter_test::run([&] {
    // On failure this leaves only the lambda, so the body never runs on a stack that did not
    // start. No event loop is running: the body works on the test's own thread.
    ASSERT_EQ(DeviceLayer::PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
    body();
  });
}

TEST(MatterCrypto, SymmetricAlgorithmsGiveThePublishedVectors) {
  run_crypto([] {
    // Reused by the hash and key derivation steps; a check must read it before the next call
    // writes. The longest result is 42 bytes.
    uint8_t out[64];
    // SHA-256 (FIPS 180-4 example "abc"), one-shot and streamed with a peek.
    ASSERT_EQ(Hash_SHA256(reinterpret_cast<const uint8_t*>("abc"), 3, out), CHIP_NO_ERROR);
    EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Hash_SHA256_stream stream;
    ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
    ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("ab"), 2)), CHIP_NO_ERROR);
    // Taking the digest midway must not end the stream: "c" is added afterwards and the final
    // value is still that of "abc".
    MutableByteSpan peek(out, 40);
    ASSERT_EQ(stream.GetDigest(peek), CHIP_NO_ERROR);
    ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("c"), 1)), CHIP_NO_ERROR);
    MutableByteSpan small(out, 31);
    // One byte short. The refusal must leave the stream as it was, since the next Finish has to
    // give the right digest.
    EXPECT_EQ(stream.Finish(small), CHIP_ERROR_BUFFER_TOO_SMALL);
    MutableByteSpan digest(out, 40);
    ASSERT_EQ(stream.Finish(digest), CHIP_NO_ERROR);
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // HMAC-SHA-256, RFC 4231 test case 2.
    HMAC_sha hmac;
    const std::string data = "what do ya want for nothing?";
    ASSERT_EQ(hmac.HMAC_SHA256(reinterpret_cast<const uint8_t*>("Jefe"), 4,
                               reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, 32),
              CHIP_NO_ERROR);
    EXPECT_EQ(hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmac.HMAC_SHA256(reinterpret_cast<const uint8_t*>("Jefe"), 4, reinterpret_cast<const uint8_t*>("x"), 1,
                               out, 31),
              CHIP_ERROR_INVALID_ARGUMENT);

    // HKDF-SHA-256, RFC 5869 test case 1; empty info is refused, an empty
    // salt without a pointer is not.
    HKDF_sha hkdf;
    const std::vector<uint8_t> ikm(22, 0x0b), salt = from_hex("000102030405060708090a0b0c"),
                                              info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    // 42 bytes take two rounds of HKDF's expansion, 32 from the first and 10 from the second, so
    // the chaining is covered too.
    ASSERT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(), out, 42),
              CHIP_NO_ERROR);
    EXPECT_EQ(hex(out, 42), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), 0, out, 42),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), nullptr, 0, info.data(), info.size(), out, 42), CHIP_NO_ERROR);

    // PBKDF2-HMAC-SHA-256 (values of an independent implementation); the
    // salt must have 16 to 32 bytes.
    PBKDF2_sha256 pbkdf2;
    // An array and not a string literal, so that sizeof is 8 and no terminating zero becomes part
    // of the password.
    const uint8_t password[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    const std::string salt16 = "saltSALTsaltSALT", salt32 = salt16 + salt16;
    ASSERT_EQ(pbkdf2.pbkdf2_sha256(password, sizeof password, reinterpret_cast<const uint8_t*>(salt16.data()), 16, 4096,
                                   32, out),
              CHIP_NO_ERROR);
    EXPECT_EQ(hex(out, 32), "9150fa34ce258f3fa0f49507e456a9a71924f682d42f36482b2618848fd38e5a");
    // 40 bytes reach into a second PBKDF2 block, of which 8 bytes are used.
    ASSERT_EQ(pbkdf2.pbkdf2_sha256(password, sizeof password, reinterpret_cast<const uint8_t*>(salt32.data()), 32, 2,
                                   40, out),
              CHIP_NO_ERROR);
    EXPECT_EQ(hex(out, 40), "10149b45ba472aa5e5a46e146bcd5e2c48dda2a7501d5442b0cd9d7b6a83967b2bb5f5cf795f2f9b");
    // Long enough for both refused lengths, 15 and 33, one outside each limit; the calls above sit
    // on the limits 16 and 32.
    const std::string salt33 = salt32 + "s";
    EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, sizeof password, reinterpret_cast<const uint8_t*>(salt33.data()), 15, 2,
                                   32, out),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, sizeof password, reinterpret_cast<const uint8_t*>(salt33.data()), 33, 2,
                                   32, out),
              CHIP_ERROR_INVALID_ARGUMENT);

    // AES-128-CCM, NIST SP 800-38C example 3; tag lengths 8, 12, 16 only;
    // a changed ciphertext fails authentication.
    Aes128KeyHandle key;
    const std::vector<uint8_t> k = from_hex("404142434445464748494a4b4c4d4e4f"),
                               nonce = from_hex("101112131415161718191a1b"),
                               aad = from_hex("000102030405060708090a0b0c0d0e0f10111213"),
                               plain = from_hex("202122232425262728292a2b2c2d2e2f3031323334353637");
    memcpy(key.MutableBytes(), k.data(), 16);
    uint8_t cipher[24], tag[16], back[24];
    ASSERT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(), nonce.size(),
                              cipher, tag, 8),
              CHIP_NO_ERROR);
    EXPECT_EQ(hex(cipher, 24) + hex(tag, 8), "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951");
    for (size_t tag_len : {8u, 12u, 16u, 10u, 14u}) {
      SCOPED_TRACE(tag_len);
      // True for 8, 12 and 16; 10 and 14 leave a remainder of 2. CCM as such allows those two, so
      // their refusal is a limit of this layer.
      const bool valid = tag_len % 4 == 0;
      ASSERT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(), nonce.size(),
                                cipher, tag, tag_len),
                valid ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT);
      if (!valid) continue;
      ASSERT_EQ(AES_CCM_decrypt(cipher, sizeof cipher, aad.data(), aad.size(), tag, tag_len, key, nonce.data(),
                                nonce.size(), back),
                CHIP_NO_ERROR);
      EXPECT_EQ(std::vector<uint8_t>(back, back + 24), plain);
      // One flipped bit must make the tag check fail. It does not carry over into the next round,
      // which encrypts into the same buffer afresh.
      cipher[3] ^= 1;
      EXPECT_EQ(AES_CCM_decrypt(cipher, sizeof cipher, aad.data(), aad.size(), tag, tag_len, key, nonce.data(),
                                nonce.size(), back),
                CHIP_ERROR_INTERNAL);
    }

    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(IsBufferContentEqualConstantTime(a, b, 8));
    // The difference is in the last byte, so a comparison that stopped early would miss it.
    b[7] = 9;
    EXPECT_FALSE(IsBufferContentEqualConstantTime(a, b, 8));
    EXPECT_EQ(DRBG_get_bytes(out, 0), CHIP_ERROR_INVALID_ARGUMENT);
  });
}

TEST(MatterCrypto, KeypairsSignVerifyAgreeAndSerialise) {
  run_crypto([] {
    P256Keypair unset;
    P256ECDSASignature sig;
    const uint8_t msg[] = "message to sign";
    EXPECT_EQ(unset.ECDSA_sign_msg(msg, sizeof msg, sig), CHIP_ERROR_UNINITIALIZED);

    P256Keypair alice, bob;
    // The target does not restrict a pair here: alice, made for ECDSA, also derives a secret
    // below, and bob, made for ECDH, lends his public key to a signature check.
    ASSERT_EQ(alice.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    ASSERT_EQ(bob.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
    // 0x04 marks an uncompressed point: one prefix byte, then 32 bytes each of x and y, 65 in all.
    EXPECT_EQ(alice.Pubkey().ConstBytes()[0], 0x04);
    ASSERT_EQ(alice.ECDSA_sign_msg(msg, sizeof msg, sig), CHIP_NO_ERROR);
    EXPECT_EQ(sig.Length(), 64u);
    EXPECT_EQ(alice.Pubkey().ECDSA_validate_msg_signature(msg, sizeof msg, sig), CHIP_NO_ERROR);
    EXPECT_EQ(bob.Pubkey().ECDSA_validate_msg_signature(msg, sizeof msg, sig), CHIP_ERROR_INVALID_SIGNATURE);
    sig.Bytes()[10] ^= 0x01;
    EXPECT_EQ(alice.Pubkey().ECDSA_validate_msg_signature(msg, sizeof msg, sig), CHIP_ERROR_INVALID_SIGNATURE);
    EXPECT_EQ(alice.ECDSA_sign_msg(msg, 0, sig), CHIP_ERROR_INVALID_ARGUMENT);

    P256ECDHDerivedSecret ab, ba;
    ASSERT_EQ(alice.ECDH_derive_secret(bob.Pubkey(), ab), CHIP_NO_ERROR);
    ASSERT_EQ(bob.ECDH_derive_secret(alice.Pubkey(), ba), CHIP_NO_ERROR);
    EXPECT_EQ(ab.Length(), 32u);
    // Each side combines its own private key with the other's public key; both reach the same
    // point, whose x coordinate is the 32-byte secret.
    EXPECT_EQ(hex(ab.ConstBytes(), 32), hex(ba.ConstBytes(), 32));

    // Serialised and restored into a new pair: same public key, same signer.
    P256SerializedKeypair serial;
    ASSERT_EQ(alice.Serialize(serial), CHIP_NO_ERROR);
    // 65 bytes of public key followed by 32 of private key.
    EXPECT_EQ(serial.Length(), 97u);
    P256Keypair restored;
    ASSERT_EQ(restored.Deserialize(serial), CHIP_NO_ERROR);
    EXPECT_EQ(hex(restored.Pubkey().ConstBytes(), 65), hex(alice.Pubkey().ConstBytes(), 65));
    ASSERT_EQ(restored.ECDSA_sign_msg(msg, sizeof msg, sig), CHIP_NO_ERROR);
    EXPECT_EQ(alice.Pubkey().ECDSA_validate_msg_signature(msg, sizeof msg, sig), CHIP_NO_ERROR);
    // One byte short of 97. After the refusal the pair must count as uninitialised, which the
    // signing attempt below shows.
    serial.SetLength(96);
    P256Keypair rejected;
    EXPECT_EQ(rejected.Deserialize(serial), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rejected.ECDSA_sign_msg(msg, sizeof msg, sig), CHIP_ERROR_UNINITIALIZED);

    // A certificate signing request signed with the pair.
    uint8_t csr[kMAX_CSR_Length];
    // Goes in as the buffer's capacity and comes back as the request's length.
    size_t csr_len = sizeof csr;
    ASSERT_EQ(alice.NewCertificateSigningRequest(csr, csr_len), CHIP_NO_ERROR);
    EXPECT_GT(csr_len, 100u);
    EXPECT_EQ(csr[0], 0x30);
  });
}

// Published P-256 keys, restored from their raw halves.
P256PublicKey public_key(const std::string& xy) {
  // xy must be 128 hex digits: with the prefix that makes the 65 bytes memcpy takes. Nothing here
  // checks that the point is on the curve, which lets the ECDH test build peers that are not.
  const std::vector<uint8_t> bytes = from_hex("04" + xy);
  P256PublicKey key;
  memcpy(key.Bytes(), bytes.data(), key.Length());
  return key;
}

// Builds the 97-byte serialised form, 1 + 64 + 32, and lets Deserialize fill the pair. The
// assertions leave only this function: after a failure the caller goes on with the pair, and its
// own checks must catch that.
void load_keypair(P256Keypair& pair, const std::string& public_xy, const std::string& private_key) {
  const std::vector<uint8_t> bytes = from_hex("04" + public_xy + private_key);
  P256SerializedKeypair serial;
  memcpy(serial.Bytes(), bytes.data(), bytes.size());
  ASSERT_EQ(serial.SetLength(bytes.size()), CHIP_NO_ERROR);
  ASSERT_EQ(pair.Deserialize(serial), CHIP_NO_ERROR);
}

// ECDSA over SHA-256 (RFC 4754 and RFC 6979 examples): each signature (r||s)
// verifies under its public key, and no longer once the message changes, r
// and s trade places or one of them is out of range. A pair holding the
// published private key signs what the published public key accepts (the
// nonce is random, so the signature itself cannot be compared). ECDH (RFC
// 5903 example) gives the published shared secret on both sides and refuses
// a peer point that is not on the curve.
TEST(MatterCrypto, KeypairsGiveThePublishedVectors) {
  struct SignatureVector {
    const char* name;
    const char* private_key;
    const char* public_xy;
    const char* message;
    const char* r;
    const char* s;
  };
  const SignatureVector signatures[] = {
      {"RFC 4754", "dc51d3866a15bacde33d96f992fca99da7e6ef0934e7097559c27f1614c88a7f",
       "2442a5cc0ecd015fa3ca31dc8e2bbc70bf42d60cbca20085e0822cb04235e970"
       "6fc98bd7e50211a4a27102fa3549df79ebcb4bf246b80945cddfe7d509bbfd7d",
       "abc", "cb28e0999b9c7715fd0a80d8e47a77079716cbbf917dd72e97566ea1c066957c",
       "86fa3bb4e26cad5bf90b7f81899256ce7594bb1ea0c89212748bff3b3d5b0315"},
      {"RFC 6979 sample", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
       "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
       "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",
       "sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"RFC 6979 test", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
       "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
       "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",
       "test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  // Valid r and s run from 1 to the group order minus 1, so zero and the order itself are the
  // nearest values outside on either side.
  const std::string zero(64, '0'), order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  auto signature = [](const std::string& rs) {
    const std::vector<uint8_t> bytes = from_hex(rs);
    P256ECDSASignature sig;
    memcpy(sig.Bytes(), bytes.data(), bytes.size());
    // EXPECT and not ASSERT, since the lambda returns a value and a fatal assertion can only be
    // used where nothing is returned.
    EXPECT_EQ(sig.SetLength(bytes.size()), CHIP_NO_ERROR);
    return sig;
  };
  run_crypto([&] {
    for (const auto& v : signatures) {
      SCOPED_TRACE(v.name);
      const P256PublicKey key = public_key(v.public_xy);
      const std::string message = v.message, r = v.r, s = v.s;
      const auto* msg = reinterpret_cast<const uint8_t*>(message.data());
      EXPECT_EQ(key.ECDSA_validate_msg_signature(msg, message.size(), signature(r + s)), CHIP_NO_ERROR);
      uint8_t digest[32];
      ASSERT_EQ(Hash_SHA256(msg, message.size(), digest), CHIP_NO_ERROR);
      EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, sizeof digest, signature(r + s)), CHIP_NO_ERROR);
      digest[31] ^= 1;
      EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, sizeof digest, signature(r + s)),
                CHIP_ERROR_INVALID_SIGNATURE);
      // In order: r and s swapped, r zero, s zero, r equal to the order, s equal to the order.
      for (const std::string& bad : {s + r, zero + s, r + zero, order + s, r + order}) {
        EXPECT_EQ(key.ECDSA_validate_msg_signature(msg, message.size(), signature(bad)), CHIP_ERROR_INVALID_SIGNATURE)
            << bad;
      }

      P256Keypair pair;
      load_keypair(pair, v.public_xy, v.private_key);
      P256ECDSASignature own;
      ASSERT_EQ(pair.ECDSA_sign_msg(msg, message.size(), own), CHIP_NO_ERROR);
      EXPECT_EQ(key.ECDSA_validate_msg_signature(msg, message.size(), own), CHIP_NO_ERROR);
    }

    struct AgreementVector {
      const char* name;
      const char* private_key;
      const char* public_xy;
      const char* peer_xy;
    };
    const std::string initiator =
                          "dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
                          "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3",
                      responder =
                          "d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
                          "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
    // The rows mirror each other: each one's peer is the other's public key, so both must arrive
    // at the one secret below. The c_str() pointers stay valid because both strings live to the
    // end of the lambda.
    const AgreementVector agreements[] = {
        {"initiator", "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433", initiator.c_str(),
         responder.c_str()},
        {"responder", "c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53", responder.c_str(),
         initiator.c_str()},
    };
    for (const auto& v : agreements) {
      SCOPED_TRACE(v.name);
      P256Keypair pair;
      load_keypair(pair, v.public_xy, v.private_key);
      P256ECDHDerivedSecret secret;
      ASSERT_EQ(pair.ECDH_derive_secret(public_key(v.peer_xy), secret), CHIP_NO_ERROR);
      EXPECT_EQ(hex(secret.ConstBytes(), secret.Length()),
                "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
      std::string off_curve = v.peer_xy;
      // Works on the hex character: 'b' (0x62) becomes 'c' and '3' (0x33) becomes '2', both still
      // hex digits; a final 'a' or 'f' would not stay one. x is kept and y moves by one, which
      // leaves the curve, as an x has at most two y values there, y and p - y.
      off_curve.back() ^= 1;
      // The second peer, (0, 0), is no point of the curve either.
      for (const std::string& bad : {off_curve, zero + zero}) {
        P256ECDHDerivedSecret refused;
        EXPECT_EQ(pair.ECDH_derive_secret(public_key(bad), refused), CHIP_ERROR_INTERNAL) << bad;
      }
    }
  });
}

// DER signatures of any integer length become 64 raw bytes; anything that
// is not SEQUENCE { INTEGER, INTEGER } is refused.
TEST(MatterCrypto, DerSignaturesConvertToRaw) {
  runtime_test::run([] {
    uint8_t raw[64];
    MutableByteSpan out(raw);
    // A SEQUENCE of 7 bytes: INTEGER 01ff, then INTEGER 05.
    const std::vector<uint8_t> der = from_hex("3007020201ff020105");
    ASSERT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), out), CHIP_NO_ERROR);
    // Each integer is padded on the left to 32 bytes: 01ff gets 60 zero digits, 05 gets 62.
    EXPECT_EQ(hex(raw, 64), std::string(60, '0') + "01ff" + std::string(62, '0') + "05");
    // The first three: the second INTEGER announces a byte that is not there; its tag is 03 in
    // place of 02; the outer tag is 31, a SET, in place of 30.
    for (const char* bad : {"3006020201ff0201", "3007020201ff030105", "3108020201ff02010500", ""}) {
      const std::vector<uint8_t> b = from_hex(bad);
      MutableByteSpan o(raw);
      EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(b.data(), b.size()), o), CHIP_ERROR_INVALID_ARGUMENT) << bad;
    }
  });
}

// A prover holding the passcode and the device holding the verifier the
// factory provisioned agree on the session key; a wrong passcode fails the
// confirmation.
TEST(MatterCrypto, Spake2pProverAndTheProvisionedVerifierAgree) {
  const std::vector<keystore::Record> records = keystore::factory_records();
  uint32_t passcode = 0;
  for (const auto& r : records) {
    // The passcode is stored low byte first: 25 42 34 01 in hex reads as 20202021. The cast keeps
    // the top byte's shift out of a signed int. Without a matching record the passcode stays 0.
    if (r.type == 14 && r.id == 4) passcode = r.data[0] | r.data[1] << 8 | r.data[2] << 16 | uint32_t(r.data[3]) << 24;
  }
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(keystore::build_image(records, &image, &error));
  run_crypto([&] {
    // Must come before the provider's first read below, which then finds the salt, iteration count
    // and verifier from the same records as the passcode.
    sim::nwp::flash_set_image(image);
    auto* provider = DeviceLayer::QZT::GetCommissionableDataProvider();
    uint32_t iterations = 0;
    // 97 bytes are the verifier's two parts: w0 in the first 32, the point L in the other 65.
    uint8_t salt[32], verifier[97];
    MutableByteSpan saltSpan(salt), verifierSpan(verifier);
    size_t verifierLen = 0;
    ASSERT_EQ(provider->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
    ASSERT_EQ(provider->GetSpake2pSalt(saltSpan), CHIP_NO_ERROR);
    ASSERT_EQ(provider->GetSpake2pVerifier(verifierSpan, verifierLen), CHIP_NO_ERROR);

    // Plays one whole exchange with a given passcode and returns true when both sides confirm and
    // hold the same key. The steps before confirmation must succeed even for a wrong passcode; the
    // mismatch shows up only in KeyConfirm. EXPECT is used since the lambda returns a value.
    auto attempt = [&](uint32_t code) {
      // Two halves from one derivation: the first yields w0, the second w1.
      uint8_t ws[2 * kSpake2p_WS_Length];
      // PBKDF2 takes the passcode as its four bytes, low byte first, not as decimal text.
      const uint8_t pass[4] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)};
      PBKDF2_sha256 pbkdf2;
      EXPECT_EQ(pbkdf2.pbkdf2_sha256(pass, 4, salt, saltSpan.size(), iterations, sizeof ws, ws), CHIP_NO_ERROR);
      const uint8_t context[] = "PASE context hash";
      Spake2p_P256_SHA256_HKDF_HMAC prover, device;
      EXPECT_EQ(prover.Init(context, sizeof context), CHIP_NO_ERROR);
      EXPECT_EQ(device.Init(context, sizeof context), CHIP_NO_ERROR);
      EXPECT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, ws, kSpake2p_WS_Length, ws + kSpake2p_WS_Length,
                                   kSpake2p_WS_Length),
                CHIP_NO_ERROR);
      // The device side gets w0 and L, never w1 or the passcode; only the prover holds both
      // halves.
      EXPECT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier, 32, verifier + 32, 65), CHIP_NO_ERROR);
      uint8_t pA[65], pB[65], cA[32], cB[32];
      size_t pA_len = sizeof pA, pB_len = sizeof pB, cA_len = sizeof cA, cB_len = sizeof cB;
      // The order is the protocol's: the device needs pA for its answer pB, and each side needs
      // the other's share before it can compute its confirmation, cB or cA.
      EXPECT_EQ(prover.ComputeRoundOne(nullptr, 0, pA, &pA_len), CHIP_NO_ERROR);
      EXPECT_EQ(device.ComputeRoundOne(pA, pA_len, pB, &pB_len), CHIP_NO_ERROR);
      EXPECT_EQ(device.ComputeRoundTwo(pA, pA_len, cB, &cB_len), CHIP_NO_ERROR);
      EXPECT_EQ(prover.ComputeRoundTwo(pB, pB_len, cA, &cA_len), CHIP_NO_ERROR);
      const bool device_ok = device.KeyConfirm(cA, cA_len) == CHIP_NO_ERROR;
      const bool prover_ok = prover.KeyConfirm(cB, cB_len) == CHIP_NO_ERROR;
      if (!device_ok || !prover_ok) return false;
      SensitiveDataBuffer<16> ke1, ke2;
      EXPECT_EQ(prover.GetKeys(ke1), CHIP_NO_ERROR);
      EXPECT_EQ(device.GetKeys(ke2), CHIP_NO_ERROR);
      return hex(ke1.ConstBytes(), 16) == hex(ke2.ConstBytes(), 16);
    };
    EXPECT_TRUE(attempt(passcode));
    // Picks a code that differs from the provisioned one even when that is 20202021 itself.
    EXPECT_FALSE(attempt(passcode == 20202021 ? 20202022 : 20202021));

    // L from w1 matches the stored verifier's L.
    uint8_t ws[2 * kSpake2p_WS_Length];
    const uint8_t pass[4] = {uint8_t(passcode), uint8_t(passcode >> 8), uint8_t(passcode >> 16),
                             uint8_t(passcode >> 24)};
    PBKDF2_sha256().pbkdf2_sha256(pass, 4, salt, saltSpan.size(), iterations, sizeof ws, ws);
    Spake2p_P256_SHA256_HKDF_HMAC spake;
    uint8_t L[65];
    size_t L_len = sizeof L;
    // L is w1 times the curve's base point, so it can be recomputed from the second half and must
    // equal what was provisioned.
    ASSERT_EQ(spake.ComputeL(L, &L_len, ws + kSpake2p_WS_Length, kSpake2p_WS_Length), CHIP_NO_ERROR);
    EXPECT_EQ(hex(L, 65), hex(verifier + 32, 65));
    uint8_t mac[32];
    // A MAC has 32 bytes; 31 is one too few both for the output here and for the comparison below.
    MutableByteSpan macSpan(mac, 31);
    EXPECT_EQ(spake.Mac(salt, 16, ws, 16, macSpan), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(spake.MacVerify(salt, 16, mac, 31, ws, 16), CHIP_ERROR_INVALID_ARGUMENT);
  });
}

}  // namespace
