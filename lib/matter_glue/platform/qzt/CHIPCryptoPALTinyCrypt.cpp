// The stack's crypto on this system: hashing, HMAC, HKDF, PBKDF2, AES-CCM
// and zeroisation with mbedTLS; P-256 keys, ECDSA, ECDH and the SPAKE2+
// arithmetic with TinyCrypt; random bytes from the hardware generator.
#include <stdio.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "mbedtls/ccm.h"
#include "mbedtls/error.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "tinycrypt/ecc.h"
#include "vexu_hal/vexu_hal_random.h"

namespace chip {
namespace Crypto {
namespace {

// Logs a library failure (anything but mbedTLS's 0 and TinyCrypt's success).
void LogLibraryError(int result) {
  if (result == 0 || result == TC_CRYPTO_SUCCESS) return;
  char text[96];
  mbedtls_strerror(result, text, sizeof text);
  ChipLogError(Crypto, "mbedTLS error: %s", text);
}

// The stream class keeps its mbedTLS context as raw bytes, and this cast views them as one. It
// relies on the size check in the stream's constructor.
mbedtls_sha256_context* Sha(uint8_t* storage) { return reinterpret_cast<mbedtls_sha256_context*>(storage); }

const mbedtls_md_info_t* Sha256Info() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

uECC_Curve Curve() { return uECC_secp256r1(); }

}  // namespace

// ---- hashing, MAC, key derivation

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
  VerifyOrReturnError(data != nullptr && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // The trailing 0 selects SHA-256; a 1 would give SHA-224, whose digest has 28 bytes instead of
  // 32.
  const int result = mbedtls_sha256_ret(data, data_length, out_buffer, 0);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Only prepares the context. Begin has to run before the first AddData, because init does not load
// the hash's starting values.
Hash_SHA256_stream::Hash_SHA256_stream() {
  static_assert(sizeof(mbedtls_sha256_context) <= sizeof mContext, "the stream's context is too small");
  mbedtls_sha256_init(Sha(mContext));
}

// mbedTLS gets its context back intact before Clear overwrites the bytes, since an mbedTLS port
// may keep resources in it.
Hash_SHA256_stream::~Hash_SHA256_stream() {
  mbedtls_sha256_free(Sha(mContext));
  Clear();
}

// Loads the starting values, so a call in mid-stream drops the data added so far, and a call after
// Finish makes the stream usable again.
CHIP_ERROR Hash_SHA256_stream::Begin() {
  const int result = mbedtls_sha256_starts_ret(Sha(mContext), 0);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// The way data is split does not matter: adding "ab" and then "c" gives the same digest as adding
// "abc".
CHIP_ERROR Hash_SHA256_stream::AddData(const ByteSpan data) {
  const int result = mbedtls_sha256_update_ret(Sha(mContext), data.data(), data.size());
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Gives the digest of the data so far and keeps the stream going. Finishing pads and changes a
// context, so it is done on a clone and the stream's own context stays ready for more AddData.
CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
  VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  mbedtls_sha256_context copy;
  mbedtls_sha256_init(&copy);
  mbedtls_sha256_clone(&copy, Sha(mContext));
  const int result = mbedtls_sha256_finish_ret(&copy, out_buffer.data());
  // Released before the result is looked at, so the clone's intermediate state is dropped on
  // success and on failure.
  mbedtls_sha256_free(&copy);
  LogLibraryError(result);
  VerifyOrReturnError(result == 0, CHIP_ERROR_INTERNAL);
  // The span's size tells the caller the digest length: a 64-byte span comes back as 32. On an
  // error the size is unchanged.
  out_buffer.reduce_size(kSHA256_Hash_Length);
  return CHIP_NO_ERROR;
}

// Ends the stream by padding its own context, so Begin is needed before new data. The size is
// checked first: a span that is too short leaves the hash as it was, and the call can be repeated
// with a larger one.
CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
  VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  const int result = mbedtls_sha256_finish_ret(Sha(mContext), out_buffer.data());
  LogLibraryError(result);
  VerifyOrReturnError(result == 0, CHIP_ERROR_INTERNAL);
  out_buffer.reduce_size(kSHA256_Hash_Length);
  return CHIP_NO_ERROR;
}

// A plain memset could be dropped by the compiler when the memory is not read again; mbedTLS's
// zeroize is written to stay.
void Hash_SHA256_stream::Clear() { mbedtls_platform_zeroize(mContext, sizeof mContext); }

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
  // Key and message must each have at least one byte. The output length is only a minimum: 32
  // bytes are written even into a larger buffer.
  VerifyOrReturnError(key != nullptr && key_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(message != nullptr && message_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out_buffer != nullptr && out_length >= kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
  const int result = mbedtls_md_hmac(Sha256Info(), key, key_length, message, message_length, out_buffer);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
  // The handle carries no length of its own; 16 bytes are the 128 bits of its key.
  return HMAC_SHA256(key.Bytes(), 16, message, message_length, out_buffer, out_length);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                                 const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length) {
  VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  // The salt alone is optional: null is accepted with length 0, while an empty secret or info is
  // refused.
  VerifyOrReturnError(salt_length == 0 || salt != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  // HKDF can give at most 255 blocks of 32 bytes, so an output above 8160 bytes fails in mbedTLS
  // and comes back as CHIP_ERROR_INTERNAL.
  const int result =
      mbedtls_hkdf(Sha256Info(), salt, salt_length, secret, secret_length, info, info_length, out_buffer, out_length);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                        unsigned int iteration_count, uint32_t key_length, uint8_t* output) {
  VerifyOrReturnError(password != nullptr && plen > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(
      salt != nullptr && slen >= kSpake2p_Min_PBKDF_Salt_Length && slen <= kSpake2p_Max_PBKDF_Salt_Length,
      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(key_length > 0 && output != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // The 1 asks for the HMAC buffers that PBKDF2 works with. Setup allocates memory, so the free
  // below runs on every path, including a failed setup.
  int result = mbedtls_md_setup(&md, Sha256Info(), 1);
  if (result == 0)
    result = mbedtls_pkcs5_pbkdf2_hmac(&md, password, plen, salt, slen, iteration_count, key_length, output);
  mbedtls_md_free(&md);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// ---- AES-CCM

bool _isValidTagLength(size_t tag_length) { return tag_length == 8 || tag_length == 12 || tag_length == 16; }

namespace {

// Shared by encryption and decryption, with `in` and `out` swapping roles. Null data is fine when
// its length is 0. The nonce is only checked for not being empty; CCM itself takes 7 to 13 bytes,
// and mbedTLS refuses other lengths later.
CHIP_ERROR CheckCcmArguments(const uint8_t* in, const uint8_t* out, size_t len, const uint8_t* aad, size_t aad_len,
                             const uint8_t* nonce, size_t nonce_length, const uint8_t* tag, size_t tag_length) {
  VerifyOrReturnError(len == 0 || (in != nullptr && out != nullptr), CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(nonce != nullptr && nonce_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(tag != nullptr && _isValidTagLength(tag_length), CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(aad_len == 0 || aad != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  return CHIP_NO_ERROR;
}

}  // namespace

// `run` on a CCM context keyed with the handle's AES-128 key.
template <typename Run>
CHIP_ERROR WithCcm(const Aes128KeyHandle& key, Run run) {
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  // The key size is in bits. If the key cannot be set, `run` is skipped and its buffers stay
  // untouched, but the context is still freed, which drops the expanded key.
  int result = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.Bytes(), 128);
  if (result == 0) result = run(&ccm);
  mbedtls_ccm_free(&ccm);
  LogLibraryError(result);
  return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length) {
  ReturnErrorOnFailure(CheckCcmArguments(plaintext, ciphertext, plaintext_length, aad, aad_length, nonce, nonce_length,
                                         tag, tag_length));
  uint8_t none = 0;  // mbedTLS wants buffers even for no bytes
  // Capturing by reference is fine because WithCcm calls the lambda before it returns, while
  // `none` and the arguments still exist.
  return WithCcm(key, [&](mbedtls_ccm_context* ccm) {
    return mbedtls_ccm_encrypt_and_tag(ccm, plaintext_length, nonce, nonce_length, aad_length ? aad : &none, aad_length,
                                       plaintext_length ? plaintext : &none, plaintext_length ? ciphertext : &none, tag,
                                       tag_length);
  });
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* aad, size_t aad_len,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext) {
  ReturnErrorOnFailure(
      CheckCcmArguments(ciphertext, plaintext, ciphertext_len, aad, aad_len, nonce, nonce_length, tag, tag_length));
  uint8_t none = 0;
  // A tag that does not match makes mbedTLS wipe the plaintext buffer and return an error. WithCcm
  // reports it as CHIP_ERROR_INTERNAL, the same as any other library failure, so callers cannot
  // tell the two apart.
  return WithCcm(key, [&](mbedtls_ccm_context* ccm) {
    return mbedtls_ccm_auth_decrypt(ccm, ciphertext_len, nonce, nonce_length, aad_len ? aad : &none, aad_len,
                                    ciphertext_len ? ciphertext : &none, ciphertext_len ? plaintext : &none, tag,
                                    tag_length);
  });
}

void ClearSecretData(uint8_t* buf, size_t len) { mbedtls_platform_zeroize(buf, len); }

// Visits all n bytes whatever they hold, so the time taken does not show where the first
// difference is. Differences are collected with OR: 0x12 against 0x13 leaves 0x01 in `diff`, and
// no later byte can clear it. The volatile reads keep the compiler from ending the loop early.
// With n of 0 the result is true.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
  const volatile uint8_t* x = static_cast<const uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(x[i] ^ y[i]);
  return diff == 0;
}

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
  VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  vexu_hal_random_fill_buf(out_buffer, static_cast<uint32_t>(out_length));
  return CHIP_NO_ERROR;
}

// ---- P-256 keys

P256Keypair::~P256Keypair() { Clear(); }

// Wipes the TinyCrypt key pair only when one is held, so repeated calls, including the one from
// the destructor, do nothing more.
void P256Keypair::Clear() {
  if (mInitialized) {
    mbedtls_platform_zeroize(&mKeypair, sizeof mKeypair);
    mInitialized = false;
  }
}

// The old key goes first, so a failed generation leaves the object uninitialised, and signing and
// key agreement then return CHIP_ERROR_UNINITIALIZED.
CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget) {
  Clear();
  const int result = uECC_make_key(mKeypair.mPublicKey, mKeypair.mPrivateKey, Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    // Wiped directly because Clear would return without doing anything: mInitialized is still
    // false here.
    mbedtls_platform_zeroize(&mKeypair, sizeof mKeypair);
    return CHIP_ERROR_INTERNAL;
  }
  // TinyCrypt's public key is the bare X and Y, 64 bytes. The stack's form puts 0x04, the mark of
  // an uncompressed point, in front, which makes 65.
  mPublicKey.Bytes()[0] = 0x04;
  memcpy(mPublicKey.Bytes() + 1, mKeypair.mPublicKey, sizeof mKeypair.mPublicKey);
  mInitialized = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
  // A length of 0 means the caller has not set one, so the capacity counts instead. Either way the
  // room must be exactly 97 bytes: 65 for the public key and 32 for the private key.
  const size_t room = output.Length() == 0 ? output.Capacity() : output.Length();
  VerifyOrReturnError(room == kP256_PublicKey_Length + kP256_PrivateKey_Length, CHIP_ERROR_INTERNAL);
  uint8_t privateKey[kP256_PrivateKey_Length];
  memcpy(privateKey, mKeypair.mPrivateKey, sizeof privateKey);
  memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
  memcpy(output.Bytes() + kP256_PublicKey_Length, privateKey, sizeof privateKey);
  // The private key passed through the stack, so the local copy is wiped before returning.
  mbedtls_platform_zeroize(privateKey, sizeof privateKey);
  return output.SetLength(kP256_PublicKey_Length + kP256_PrivateKey_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
  // The length first: a rejected input leaves no key material behind.
  VerifyOrReturnError(input.Length() == kP256_PublicKey_Length + kP256_PrivateKey_Length, CHIP_ERROR_INVALID_ARGUMENT);
  Clear();
  const uint8_t* bytes = input.ConstBytes();
  // The serialized form starts with the 0x04 mark, which TinyCrypt's copy leaves out: its 64 bytes
  // come from offset 1 and the private key from offset 65. mPublicKey takes all 65 bytes.
  memcpy(mKeypair.mPublicKey, bytes + 1, sizeof mKeypair.mPublicKey);
  memcpy(mKeypair.mPrivateKey, bytes + kP256_PublicKey_Length, sizeof mKeypair.mPrivateKey);
  memcpy(mPublicKey.Bytes(), bytes, kP256_PublicKey_Length);
  mInitialized = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const {
  VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
  VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t digest[kSHA256_Hash_Length];
  // uECC_sign works on a digest, so the message is hashed first; ECDSA_validate_msg_signature
  // hashes the same way, which is what makes the two match.
  ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
  const int result = uECC_sign(mKeypair.mPrivateKey, digest, sizeof digest, out_signature.Bytes(), Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  // The signature is raw r followed by s, 32 bytes each, not DER. The length is set only after
  // signing succeeded.
  return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
  VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);
  // Skips the 0x04 mark, as TinyCrypt expects bare X and Y. Any result but success is reported as
  // an invalid signature.
  const int result = uECC_verify(mBytes + 1, hash, static_cast<unsigned>(hash_length), signature.ConstBytes(), Curve());
  return result == TC_CRYPTO_SUCCESS ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_SIGNATURE;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
  VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t digest[kSHA256_Hash_Length];
  ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
  return ECDSA_validate_hash_signature(digest, sizeof digest, signature);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
  VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
  // The length set in `out_secret` is the number of bytes wanted, and 0 asks for the full secret.
  // With 16 set, the caller gets the first 16 bytes of the shared value.
  const size_t requested = out_secret.Length() == 0 ? kP256_ECDH_Secret_Length : out_secret.Length();
  VerifyOrReturnError(requested <= kP256_ECDH_Secret_Length, CHIP_ERROR_INVALID_ARGUMENT);
  // TinyCrypt writes a full 32 bytes, so they go to a local buffer first; a shorter request is cut
  // from it and the rest is wiped.
  uint8_t secret[kP256_ECDH_Secret_Length];
  const int result = uECC_shared_secret(remote_public_key.ConstBytes() + 1, mKeypair.mPrivateKey, secret, Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  memcpy(out_secret.Bytes(), secret, requested);
  mbedtls_platform_zeroize(secret, sizeof secret);
  return out_secret.SetLength(requested);
}

// `csr_length` is the buffer's size on entry and the request's size on return, or 0 after a
// failure.
CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
  MutableByteSpan span(csr, csr_length);
  const CHIP_ERROR err = GenerateCertificateSigningRequest(this, span);
  csr_length = err == CHIP_NO_ERROR ? span.size() : 0;
  if (err == CHIP_NO_ERROR) {
    // Room for 32 bytes as two hex digits each, plus the terminating zero. A request of 70 bytes
    // is logged as lines of 32, 32 and 6 bytes.
    char hex[2 * 32 + 1];
    for (size_t at = 0; at < span.size(); at += 32) {
      size_t n = 0;
      for (size_t i = at; i < span.size() && i < at + 32; ++i) n += snprintf(hex + n, sizeof hex - n, "%02X", span[i]);
      ChipLogDetail(Crypto, "CSR: %s", hex);
    }
  }
  return err;
}

// ---- SPAKE2+ arithmetic

namespace {
// Words in one 256-bit number, least significant word first. A point takes twice as many: X, then
// Y at offset kWords.
constexpr int kWords = NUM_ECC_WORDS;
}  // namespace

// Points the base class's working values at storage inside this object. They refer to this very
// instance, so a bytewise copy of the object would still work on the original's numbers. G is the
// exception and refers to the curve's constant.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitInternal() {
  memset(&mSpake2pContext, 0, sizeof mSpake2pContext);
  M = mSpake2pContext.M;
  N = mSpake2pContext.N;
  X = mSpake2pContext.X;
  Y = mSpake2pContext.Y;
  L = mSpake2pContext.L;
  Z = mSpake2pContext.Z;
  V = mSpake2pContext.V;
  w0 = mSpake2pContext.w0;
  w1 = mSpake2pContext.w1;
  xy = mSpake2pContext.xy;
  tempbn = mSpake2pContext.tempbn;
  G = Curve()->G;
  mInUse = true;
  return CHIP_NO_ERROR;
}

// Wipes the protocol's secrets and returns to PREINIT, so a new exchange has to start from
// initialisation. Without a preceding InitInternal it does nothing.
void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
  if (!mInUse) return;
  mbedtls_platform_zeroize(&mSpake2pContext, sizeof mSpake2pContext);
  sha256_hash_ctx.Clear();
  mHashStarted = false;
  G = nullptr;
  mInUse = false;
  state = CHIP_SPAKE2P_STATE::PREINIT;
}

// Reads a big-endian number of 1 to 64 bytes and reduces it modulo the group order n. Longer input
// than 32 bytes is allowed so that derived values can be reduced with little bias.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
  VerifyOrReturnError(in != nullptr && in_len > 0 && in_len <= 2 * NUM_ECC_BYTES, CHIP_ERROR_INVALID_ARGUMENT);
  // Zeroed because a short input fills only the low words, while the reduction reads the full
  // double width. With 32-bit words, 40 bytes fill 10 of the 16.
  uECC_word_t wide[2 * kWords] = {};
  uECC_vli_bytesToNative(wide, in, static_cast<int>(in_len));
  uECC_vli_mmod(static_cast<uECC_word_t*>(fe), wide, Curve()->n, kWords);
  mbedtls_platform_zeroize(wide, sizeof wide);
  return CHIP_NO_ERROR;
}

// Writes exactly 32 big-endian bytes, leading zeros included; anything beyond them in a larger
// buffer is left alone.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
  VerifyOrReturnError(out != nullptr && out_len >= NUM_ECC_BYTES, CHIP_ERROR_INVALID_ARGUMENT);
  uECC_vli_nativeToBytes(out, NUM_ECC_BYTES, static_cast<const uECC_word_t*>(fe));
  return CHIP_NO_ERROR;
}

// Draws a random scalar by making a key pair: a private key is a number from 1 to n - 1, just what
// is needed. The public half is thrown away.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
  uint8_t publicKey[2 * NUM_ECC_BYTES];
  uint8_t privateKey[NUM_ECC_BYTES];
  const int result = uECC_make_key(publicKey, privateKey, Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  uECC_vli_bytesToNative(static_cast<uECC_word_t*>(fe), privateKey, NUM_ECC_BYTES);
  mbedtls_platform_zeroize(privateKey, sizeof privateKey);
  return CHIP_NO_ERROR;
}

// Scalars are multiplied modulo the group order n, not the field prime p, which applies to
// coordinates.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
  uECC_vli_modMult(static_cast<uECC_word_t*>(fer), static_cast<const uECC_word_t*>(fe1),
                   static_cast<const uECC_word_t*>(fe2), Curve()->n, kWords);
  return CHIP_NO_ERROR;
}

// Expects the uncompressed form and skips its first byte. X goes to the first kWords words and Y
// to the next.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
  VerifyOrReturnError(in != nullptr && in_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
  auto* point = static_cast<uECC_word_t*>(R);
  uECC_vli_bytesToNative(point, in + 1, NUM_ECC_BYTES);
  uECC_vli_bytesToNative(point + kWords, in + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES);
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
  VerifyOrReturnError(out != nullptr && out_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
  // Clears the whole buffer, so bytes after the 65 of the point are zero when `out_len` is larger.
  memset(out, 0, out_len);
  const auto* point = static_cast<const uECC_word_t*>(R);
  out[0] = 0x04;
  uECC_vli_nativeToBytes(out + 1, NUM_ECC_BYTES, point);
  uECC_vli_nativeToBytes(out + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES, point + kWords);
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
  const int result = EccPoint_mult_safer(static_cast<uECC_word_t*>(R), static_cast<const uECC_word_t*>(P1),
                                         static_cast<const uECC_word_t*>(fe1), Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  return CHIP_NO_ERROR;
}

// Computes fe1 * P1 + fe2 * P2. Both products go to local buffers and R is written last, so R may
// be the same point as P1 or P2.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                                      const void* fe2) {
  uECC_word_t first[2 * kWords], second[2 * kWords];
  ReturnErrorOnFailure(PointMul(first, P1, fe1));
  ReturnErrorOnFailure(PointMul(second, P2, fe2));
  const int result = uECC_point_add(static_cast<uECC_word_t*>(R), first, second, Curve());
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  return CHIP_NO_ERROR;
}

// Negates the point in place: X stays and Y becomes p - Y. Adding the result then subtracts the
// point. With a small prime of 23, a Y of 5 would become 18.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
  auto* y = static_cast<uECC_word_t*>(R) + kWords;
  const uECC_word_t zero[kWords] = {};
  uECC_vli_modSub(y, zero, y, Curve()->p, kWords);
  return CHIP_NO_ERROR;
}

// P-256 has cofactor 1, so the multiplication would not change the point.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void*) { return CHIP_NO_ERROR; }

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
  return uECC_valid_point(static_cast<const uECC_word_t*>(R), Curve()) == TC_CRYPTO_SUCCESS ? CHIP_NO_ERROR
                                                                                            : CHIP_ERROR_INTERNAL;
}

// Computes L = w1 * G, the value a verifier keeps instead of w1. `L_len` is the buffer's size on
// entry and is set to 65 on success only.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) {
  VerifyOrReturnError(Lout != nullptr && L_len != nullptr && *L_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
  uECC_word_t w1fe[kWords];
  uECC_word_t point[2 * kWords];
  ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1fe));
  const int result = EccPoint_mult_safer(point, Curve()->G, w1fe, Curve());
  // Wiped before the result is checked, so the scalar is gone on the error path too.
  mbedtls_platform_zeroize(w1fe, sizeof w1fe);
  if (result != TC_CRYPTO_SUCCESS) {
    LogLibraryError(result);
    return CHIP_ERROR_INTERNAL;
  }
  // Passes the point's length rather than the buffer's, so PointWrite clears and fills only those
  // 65 bytes.
  ReturnErrorOnFailure(PointWrite(point, Lout, kP256_Point_Length));
  *L_len = kP256_Point_Length;
  return CHIP_NO_ERROR;
}

// HMAC-SHA256 over the input. The span must hold 32 bytes and is cut to that size on success.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                                              MutableByteSpan& out_span) {
  VerifyOrReturnError(out_span.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  HMAC_sha hmac;
  ReturnErrorOnFailure(hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), kSHA256_Hash_Length));
  out_span.reduce_size(kSHA256_Hash_Length);
  return CHIP_NO_ERROR;
}

// Computes the MAC again and compares it with the one received. Only a full 32-byte MAC is
// accepted, since a shortened one would be easier to guess.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                                    size_t mac_len, const uint8_t* in, size_t in_len) {
  VerifyOrReturnError(mac != nullptr && mac_len == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t computed[kSHA256_Hash_Length];
  MutableByteSpan span(computed);
  ReturnErrorOnFailure(Mac(key, key_len, in, in_len, span));
  // The comparison takes the same time wherever the bytes differ, so the reply's timing does not
  // help in finding the right MAC byte by byte.
  const bool same = IsBufferContentEqualConstantTime(mac, computed, sizeof computed);
  // The expected MAC is wiped whether or not it matched.
  mbedtls_platform_zeroize(computed, sizeof computed);
  return same ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace Crypto
}  // namespace chip
