// The stack's cryptography, as the platform provides it: hashing, HMAC,
// HKDF, PBKDF2, AES-CCM, P-256 keys (ECDSA, ECDH), random bytes and the
// arithmetic of SPAKE2+. The generic SPAKE2+ protocol, the DER-to-raw
// signature conversion and the certificate signing request are the stack's.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

constexpr size_t kP256_FE_Length = 32;
// An uncompressed point takes one format byte, 0x04, and then the 32-byte x and y coordinates: 1 +
// 32 + 32 = 65.
constexpr size_t kP256_Point_Length = 65;
constexpr size_t kP256_PublicKey_Length = 65;
constexpr size_t kP256_PrivateKey_Length = 32;
// The raw form is r and s side by side at fixed width, with no DER framing, so its length never
// varies.
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 64;
constexpr size_t kP256_ECDH_Secret_Length = 32;
constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t kMAX_Hash_Length = kSHA256_Hash_Length;
constexpr size_t kMAX_FE_Length = kP256_FE_Length;
constexpr size_t kMAX_Point_Length = kP256_Point_Length;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kMAX_CSR_Length = 255;
// The worst case has the top bit set in both r and s, so each INTEGER gains a leading zero byte: 2
// for the SEQUENCE header plus 2 * (2 + 33) makes 72. Smaller values give shorter encodings.
constexpr size_t kMax_ECDSA_Signature_Length_Der = 72;
// PBKDF2 output for one scalar is 40 bytes, 8 more than a field element, so that reducing it
// modulo the curve order leaves next to no bias.
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
// The serialized verifier is a 32-byte scalar and a 65-byte point, 97 bytes in all. It holds no
// passcode.
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
constexpr uint32_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr uint32_t kSpake2p_Max_PBKDF_Iterations = 100000;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;

enum class ECPKeyTarget { ECDH, ECDSA };

class P256ECDSASignature : public SensitiveDataBuffer<kP256_ECDSA_Signature_Length_Raw> {};
class P256ECDHDerivedSecret : public SensitiveDataBuffer<kP256_ECDH_Secret_Length> {};
class P256SerializedKeypair : public SensitiveDataBuffer<kP256_PublicKey_Length + kP256_PrivateKey_Length> {};

class P256PublicKey {
 public:
  P256PublicKey() = default;
  // The array reference makes the compiler check the 65-byte length. The bytes are copied without
  // a check that they form a point on the curve.
  explicit P256PublicKey(const uint8_t (&raw)[kP256_PublicKey_Length]) { memcpy(mBytes, raw, sizeof mBytes); }
  size_t Length() const { return kP256_PublicKey_Length; }
  uint8_t* Bytes() { return mBytes; }
  const uint8_t* ConstBytes() const { return mBytes; }
  // The message form hashes with SHA-256 before it verifies, while the hash form below takes a
  // finished digest. A digest passed here would be hashed a second time and the signature would
  // not match.
  CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                          const P256ECDSASignature& signature) const;
  CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                           const P256ECDSASignature& signature) const;

 private:
  uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// TinyCrypt's form of a key pair.
struct P256KeypairContext {
  uint8_t mPrivateKey[kP256_PrivateKey_Length];
  // The coordinates stand here as x and y without the format byte, 64 bytes against the 65 of
  // P256PublicKey, so a conversion between the two has to add or drop that first byte.
  uint8_t mPublicKey[2 * kP256_FE_Length];
};

class P256KeypairBase {
 public:
  virtual ~P256KeypairBase() = default;
  virtual CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const = 0;
  virtual CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const = 0;
  virtual CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                        P256ECDHDerivedSecret& out_secret) const = 0;
  virtual const P256PublicKey& Pubkey() const = 0;
};

class P256Keypair : public P256KeypairBase {
 public:
  // A default-built pair holds no key, and mInitialized stays false. Call Initialize or
  // Deserialize before signing, deriving a secret or reading the public key.
  P256Keypair() = default;
  ~P256Keypair() override;
  CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const override;
  CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const override;
  CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                P256ECDHDerivedSecret& out_secret) const override;
  // The reference leads into this object, so it must not outlive the pair.
  const P256PublicKey& Pubkey() const override { return mPublicKey; }
  virtual CHIP_ERROR Initialize(ECPKeyTarget key_target);
  virtual CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
  virtual CHIP_ERROR Deserialize(P256SerializedKeypair& input);
  void Clear();

 protected:
  P256PublicKey mPublicKey;
  // Mutable because the const operations, such as ECDSA_sign_msg and ECDH_derive_secret, may need
  // to hand this context to code that takes a non-const pointer.
  mutable P256KeypairContext mKeypair = {};
  bool mInitialized = false;
};

class Aes128KeyHandle {
 public:
  uint8_t* MutableBytes() { return mBytes; }
  const uint8_t* Bytes() const { return mBytes; }
  ~Aes128KeyHandle() { memset(mBytes, 0, sizeof mBytes); }

 private:
  uint8_t mBytes[kAES_CCM128_Key_Length] = {};
};

// Same layout as Aes128KeyHandle but a separate type, so the compiler rejects an AES key where an
// HMAC key is expected.
class Hmac128KeyHandle {
 public:
  uint8_t* MutableBytes() { return mBytes; }
  const uint8_t* Bytes() const { return mBytes; }
  ~Hmac128KeyHandle() { memset(mBytes, 0, sizeof mBytes); }

 private:
  uint8_t mBytes[16] = {};
};

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

class Hash_SHA256_stream {
 public:
  Hash_SHA256_stream();
  ~Hash_SHA256_stream();
  CHIP_ERROR Begin();
  CHIP_ERROR AddData(const ByteSpan data);
  CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
  CHIP_ERROR Finish(MutableByteSpan& out_buffer);
  void Clear();

 private:
  // Opaque room for the hash library's state, which keeps that library's headers out of this one.
  // Whatever state is placed here must fit in 128 bytes and need no more than 8-byte alignment.
  alignas(8) uint8_t mContext[128];
};

class HMAC_sha {
 public:
  CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                         uint8_t* out_buffer, size_t out_length);
  CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                         uint8_t* out_buffer, size_t out_length);
};

class HKDF_sha {
 public:
  // HKDF with SHA-256 can yield at most 255 blocks of 32 bytes, so out_length has a ceiling of
  // 8160.
  CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                         const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
 public:
  // Output is made in 32-byte blocks, and each block runs the full iteration count. Two 40-byte
  // scalars need 80 bytes, hence three blocks, so 1000 iterations cost 3000 rounds.
  CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                           unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

bool _isValidTagLength(size_t tag_length);
// The ciphertext is as long as the plaintext because the tag goes to its own buffer. A nonce must
// not be used twice under one key, or CCM loses both its secrecy and its authentication.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length);
// The tag comes before the key here but last in AES_CCM_encrypt, so arguments cannot be copied
// over in the same order. Use the plaintext only after a success result, since that result is what
// vouches for the tag.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* aad, size_t aad_len,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext);
void ClearSecretData(uint8_t* buf, size_t len);
// memcmp may return at the first difference, and its timing would then tell how many leading bytes
// matched. Compare MACs and other secret values with this instead.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);

// The stack's generic parts.
// SEQUENCE { INTEGER r, INTEGER s } to r || s, each of `fe_length` bytes.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig);
// A PKCS#10 request for the pair's public key, signed with ECDSA_sign_msg.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span);

// SPAKE2+ (P-256, SHA-256, HKDF, HMAC) as Matter's PASE uses it. The
// protocol is generic; the field-element and point operations are the
// platform's.
class Spake2p {
 public:
  enum class CHIP_SPAKE2P_ROLE : uint8_t { VERIFIER = 0, PROVER = 1 };

  // All three sizes are size_t, so the compiler cannot catch a swap. The P-256 subclass passes 32,
  // 65 and 32.
  Spake2p(size_t fe_size, size_t point_size, size_t hash_size);
  virtual ~Spake2p() = default;

  // The order of a run is Init, then BeginVerifier or BeginProver, ComputeRoundOne,
  // ComputeRoundTwo, KeyConfirm and GetKeys. The context enters the transcript hash, so both sides
  // must give identical bytes or their keys will differ.
  virtual CHIP_ERROR Init(const uint8_t* context, size_t context_len);
  virtual void Clear() = 0;
  // w0 (32 bytes) and L (65 bytes) of the stored verifier.
  virtual CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                   size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                                   size_t Lin_len);
  // w0 and w1 (32 bytes each) from the passcode.
  virtual CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                 size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                                 size_t w1in_len);
  virtual CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len);
  virtual CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
  // Checks the peer's confirmation MAC, the first proof that the other side reached the same keys.
  // A wrong passcode shows up here.
  virtual CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_len);
  virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
  virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
  // The scalar must be fresh and random for each run, because the exchange depends on it staying
  // secret and unrepeated.
  virtual CHIP_ERROR FEGenerate(void* fe) = 0;
  virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
  virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
  virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
  virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
  virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2, const void* fe2) = 0;
  // Negates the point in place, which lets PointAddMul subtract: a * (P - b * Q) equals a * P + (a
  // * b) * (-Q), one FEMul, one inversion and one PointAddMul.
  virtual CHIP_ERROR PointInvert(void* R) = 0;
  virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
  // A point received from the peer needs this check before it is multiplied by a secret scalar,
  // since a point off the curve would put the arithmetic in some other, possibly tiny, group.
  virtual CHIP_ERROR PointIsValid(void* R) = 0;
  // The shared key is half of a 32-byte hash, 16 bytes. Take it after KeyConfirm, because until
  // then nothing shows that the peer holds the same one.
  virtual CHIP_ERROR GetKeys(SensitiveDataBuffer<kMAX_Hash_Length / 2>& out);
  // Multiplies the base point by the prover's scalar. The verifier can store the resulting point
  // and need not hold the scalar itself.
  virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) = 0;
  virtual CHIP_ERROR Hash(const uint8_t* in, size_t in_len) = 0;
  virtual CHIP_ERROR HashFinalize(MutableByteSpan& out_span) = 0;
  virtual CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                         const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) = 0;
  virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                         MutableByteSpan& out_span) = 0;
  virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                               const uint8_t* in, size_t in_len) = 0;
  virtual CHIP_ERROR InitInternal() = 0;

 protected:
  // The state records how far the run has come, so that a method called out of turn can be told
  // apart from one called in order.
  enum class CHIP_SPAKE2P_STATE : uint8_t { PREINIT = 0, INIT, STARTED, R1, R2, KC };

  // SPAKE2+ puts an 8-byte little-endian length before each transcript item. Without it the items
  // "ab", "c" and "a", "bc" would hash alike.
  CHIP_ERROR InternalHash(const uint8_t* in, size_t in_len);
  CHIP_ERROR GenerateKeys();
  CHIP_ERROR WriteMN();

  CHIP_SPAKE2P_STATE state = CHIP_SPAKE2P_STATE::PREINIT;
  CHIP_SPAKE2P_ROLE role = CHIP_SPAKE2P_ROLE::VERIFIER;
  size_t fe_size;
  size_t hash_size;
  size_t point_size;
  uint8_t Kcab[kMAX_Hash_Length];
  uint8_t Kae[kMAX_Hash_Length];
  // These four pointers have no initialiser, unlike the untyped ones further down, so they must be
  // set before anything reads them.
  uint8_t* Kca;
  uint8_t* Kcb;
  uint8_t* Ka;
  uint8_t* Ke;

 public:
  // Set by the platform's InitInternal.
  void* M = nullptr;
  // Untyped, so that the generic protocol can pass these values to the field and point operations
  // without knowing the platform's number format. They are null until InitInternal has run.
  void* N = nullptr;
  const void* G = nullptr;
  void* X = nullptr;
  void* Y = nullptr;
  void* L = nullptr;
  void* Z = nullptr;
  void* V = nullptr;
  void* w0 = nullptr;
  void* w1 = nullptr;
  void* xy = nullptr;
  void* tempbn = nullptr;
};

// The storage of the SPAKE2+ values in TinyCrypt's native word order.
struct Spake2pOpaqueContext {
  // Sixteen 32-bit words hold a point's two coordinates, 64 bytes with no format byte, and the
  // eight-word arrays below hold one 32-byte scalar each. The whole context is 7 * 64 + 4 * 32 =
  // 576 bytes. These are native words, so PointLoad and PointWrite must convert from and to the
  // big-endian byte form.
  uint32_t M[16], N[16], X[16], Y[16], L[16], Z[16], V[16];
  uint32_t w0[8], w1[8], xy[8], tempbn[8];
};

class Spake2p_P256_SHA256_HKDF_HMAC : public Spake2p {
 public:
  Spake2p_P256_SHA256_HKDF_HMAC() : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {
    memset(&mSpake2pContext, 0, sizeof mSpake2pContext);
  }
  // Clear is called here because the base destructor can no longer reach this class's override.
  // The context and the hash stream still exist at this point.
  ~Spake2p_P256_SHA256_HKDF_HMAC() override { Clear(); }

  void Clear() override;
  CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                 MutableByteSpan& out_span) override;
  CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len, const uint8_t* in,
                       size_t in_len) override;
  CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
  CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
  CHIP_ERROR FEGenerate(void* fe) override;
  CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
  CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
  CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
  CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
  CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2, const void* fe2) override;
  CHIP_ERROR PointInvert(void* R) override;
  // The cofactor of P-256 is 1, so the multiplication leaves a point as it is. The step exists for
  // the generic protocol, which also allows curves with a larger cofactor.
  CHIP_ERROR PointCofactorMul(void* R) override;
  CHIP_ERROR PointIsValid(void* R) override;
  CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) override;
  // The transcript hash and the key derivation (the stack's).
  CHIP_ERROR Hash(const uint8_t* in, size_t in_len) override;
  CHIP_ERROR HashFinalize(MutableByteSpan& out_span) override;
  CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                 const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) override;

 protected:
  // Protected here though public in the base, so outside code holding this type cannot call it
  // directly. The call comes through the base class.
  CHIP_ERROR InitInternal() override;

 private:
  // The base's untyped pointers are meant to lead into this context. A copied object would carry
  // pointers into the source's context, so use each object where it was built.
  Spake2pOpaqueContext mSpake2pContext;
  Hash_SHA256_stream sha256_hash_ctx;
  // Hash has no separate begin call, so this flag tells whether the stream has already been
  // started for the current transcript.
  bool mHashStarted = false;
  bool mInUse = false;
};

}  // namespace Crypto
}  // namespace chip
