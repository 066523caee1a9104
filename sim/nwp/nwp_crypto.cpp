// The network processor's crypto engine and TRNG, computed with mbedTLS.
//
// Key wrapping is AES-256-CBC under the device's root key with the request's
// wrap IV, the input zero-padded to whole blocks. The root key is made once
// per device and kept in the state folder, so keys wrapped into the common
// flash still unwrap after a restart.
#include <sys/random.h>

#include <cstring>
#include <mutex>

#include "mbedtls/aes.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/md.h"
#include "mbedtls/platform_util.h"
#include "sim/core.h"
#include "sim/nwp.h"
#include "sim/state_file.h"

namespace sim::nwp {
namespace {

const char kRootKeyFile[] = "nwp_device_key.bin";
constexpr size_t kRootKeySize = 32;

void random_bytes(uint8_t* out, size_t size) {
  // getrandom may return fewer bytes than asked for, so the loop moves on by what it got until the
  // buffer is full.
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; nothing is lost by asking again.
      if (errno == EINTR) continue;
      sim::fatal("getrandom failed: %s", strerror(errno));
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
}

// The random source in the form mbedTLS expects. It can report success each time because
// random_bytes handles failure itself, through sim::fatal.
int rng(void*, unsigned char* out, size_t size) {
  random_bytes(out, size);
  return 0;
}

// The mutex guards the other fields. An empty key with loaded set means the device has no key yet,
// which differs from not having looked.
struct RootKey {
  std::mutex mutex;
  std::string loaded_for;
  bool loaded = false;
  std::vector<uint8_t> key;
};

RootKey& root() {
  static RootKey* r = new RootKey;
  return *r;
}

// The root key of the current state folder, read once: empty for a fresh
// device (no file). A file that is not a root key is refused and left as it
// is, since every key wrapped under the old key would be lost with it.
bool load_root_locked(RootKey& r, std::string* error) {
  const std::string path = state_path(kRootKeyFile);
  // The path is compared too, so moving to another state folder loads that folder's key instead of
  // keeping the old one.
  if (r.loaded && r.loaded_for == path) return true;
  std::optional<std::vector<uint8_t>> bytes;
  // On failure this returns before touching the cached key. Without a state folder the path is
  // empty, no file is read, and the key stays empty until device_root_key makes one.
  if (!path.empty() && !state_file_load(path, kRootKeySize, "a root key", &bytes, error)) return false;
  r.key = bytes.value_or(std::vector<uint8_t>());
  r.loaded = true;
  r.loaded_for = path;
  return true;
}

const mbedtls_md_info_t* md_of(Sha sha) {
  switch (sha) {
    case Sha::Sha1: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    case Sha::Sha256: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    case Sha::Sha384: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
    case Sha::Sha512: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
    case Sha::Sha224: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
  }
  // Reached by a code cast to Sha that names no listed hash; callers test for null.
  return nullptr;
}

// Rounds up to whole AES blocks: 20 becomes 32, and 16 stays 16.
uint32_t round16(uint32_t size) { return (size + 15u) / 16u * 16u; }

// AES-256-CBC under the root key; `size` is a multiple of 16.
bool root_cipher(bool encrypt, const uint8_t* in, uint32_t size, const uint8_t* wrap_iv, uint8_t* out) {
  // Takes the root key's mutex and may make the key, so do not call this with that mutex held.
  // What comes back is a copy, wiped below.
  std::vector<uint8_t> key = device_root_key();
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // CBC decryption needs the decryption key schedule, so the direction is chosen here as well as
  // in the cipher call.
  int rc = encrypt ? mbedtls_aes_setkey_enc(&aes, key.data(), 256) : mbedtls_aes_setkey_dec(&aes, key.data(), 256);
  uint8_t iv[16];
  // mbedTLS advances the IV in place as it works, so it gets a copy and the caller's stays as it
  // was.
  memcpy(iv, wrap_iv, sizeof iv);
  if (rc == 0) rc = mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, size, iv, in, out);
  mbedtls_aes_free(&aes);
  mbedtls_platform_zeroize(key.data(), key.size());
  return rc == 0;
}

// The plain bytes of a request's key.
bool plain_key(const Key& key, std::vector<uint8_t>* plain) {
  if (key.bytes == nullptr) return false;
  if (!key.wrapped) {
    plain->assign(key.bytes, key.bytes + key.size);
    return true;
  }
  // The padding is not removed: a 20-byte key wrapped into 32 bytes comes back with 12 zeros after
  // it. Callers must allow for a plain key longer than the one wrapped.
  return key.wrap_iv != nullptr && unwrap(key.bytes, key.size, key.wrap_iv, plain);
}

// Clears key bytes on every way out of a scope, early returns included. Declare it after the
// vector it refers to, so that it is destroyed first, while the bytes still exist. It reads the
// size at that moment, so the vector may be filled later.
struct Wipe {
  std::vector<uint8_t>& bytes;
  ~Wipe() { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }
};

}  // namespace

// Checks the key file early and hands back the error, where device_root_key would end in
// sim::fatal. It does not make a key for a fresh device.
bool root_key_load(std::string* error) {
  RootKey& r = root();
  std::lock_guard lk(r.mutex);
  return load_root_locked(r, error);
}

// Holding the mutex from load to write makes two first callers get the same key.
std::vector<uint8_t> device_root_key() {
  RootKey& r = root();
  std::lock_guard lk(r.mutex);
  std::string error;
  if (!load_root_locked(r, &error)) sim::fatal("%s", error.c_str());
  if (r.key.empty()) {
    // A fresh device: its key is made once, on first use.
    r.key.resize(kRootKeySize);
    random_bytes(r.key.data(), r.key.size());
    const std::string path = state_path(kRootKeyFile);
    // The key is saved before it is returned, so nothing is wrapped under a key that failed to
    // reach the file. Without a state folder it lives in memory only.
    if (!path.empty() && !state_file_write(path, r.key.data(), r.key.size(), &error)) sim::fatal("%s", error.c_str());
  }
  return r.key;
}

size_t sha_size(Sha sha) {
  const mbedtls_md_info_t* md = md_of(sha);
  return md == nullptr ? 0 : mbedtls_md_get_size(md);
}

uint32_t hmac_padded_size(uint32_t size, Sha hmac_sha) {
  // SHA-384 and SHA-512 work on 128-byte blocks, the others on 64-byte ones.
  bool long_block = hmac_sha == Sha::Sha384 || hmac_sha == Sha::Sha512;
  uint32_t limit = long_block ? 129 : 65;
  uint32_t unit = long_block ? 128 : 64;
  // Up to one hash block, the key is only rounded to AES blocks: 20 gives 32. Beyond it, whole
  // hash blocks are used: 65 gives 128 with SHA-256, but 80 with SHA-512.
  if (size < limit) return round16(size);
  return (size + unit - 1) / unit * unit;
}

Status wrap(const uint8_t* key, uint32_t size, bool padding, Sha hmac_sha, const uint8_t* wrap_iv, uint8_t* out,
            uint32_t* out_size) {
  // The size limit also keeps the rounding below from overflowing.
  if (key == nullptr || out == nullptr || wrap_iv == nullptr || size == 0 || size > kFlashMaxRequest) {
    return kInvalidParameter;
  }
  // The caller's out must have room for this rounded size, not just for size.
  uint32_t wrapped = padding ? hmac_padded_size(size, hmac_sha) : round16(size);
  std::vector<uint8_t> plain(wrapped, 0);
  Wipe wipe{plain};
  memcpy(plain.data(), key, size);
  if (!root_cipher(true, plain.data(), wrapped, wrap_iv, out)) return kFail;
  // Without padding the caller is told the original size, though whole blocks were written: a
  // 20-byte key reports 20 with 32 bytes in out. With padding it reports the full 32.
  if (out_size != nullptr) *out_size = padding ? wrapped : size;
  return kOk;
}

bool unwrap(const uint8_t* wrapped, uint32_t size, const uint8_t* wrap_iv, std::vector<uint8_t>* plain) {
  if (size == 0 || size % 16 != 0) return false;
  plain->assign(size, 0);
  return root_cipher(false, wrapped, size, wrap_iv, plain->data());
}

Status aes(AesMode mode, bool encrypt, const Key& key, uint32_t key_size, const uint8_t* iv, const uint8_t* in,
           uint32_t length, uint8_t* out) {
  if (key_size != 16 && key_size != 24 && key_size != 32) return kInvalidParameter;
  if (length == 0 || length % 16 != 0 || length > kFlashMaxRequest || in == nullptr || out == nullptr) {
    return kInvalidParameter;
  }
  if (mode != AesMode::Ecb && iv == nullptr) return kInvalidParameter;
  std::vector<uint8_t> plain;
  Wipe wipe{plain};
  // A longer key is accepted because unwrapping keeps the padding: a 24-byte key comes back as 32
  // bytes, and only the first key_size are used.
  if (!plain_key(key, &plain) || plain.size() < key_size) return kInvalidParameter;
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  // CTR encrypts its counter in both directions, so it needs the encryption schedule even when
  // decrypting.
  bool decrypting = !encrypt && mode != AesMode::Ctr;
  int rc = decrypting ? mbedtls_aes_setkey_dec(&ctx, plain.data(), key_size * 8)
                      : mbedtls_aes_setkey_enc(&ctx, plain.data(), key_size * 8);
  uint8_t chain[16] = {};
  // Copied because CBC and CTR change it as they go. ECB does not use it, which is why it alone
  // may come without an IV.
  if (iv != nullptr) memcpy(chain, iv, sizeof chain);
  switch (mode) {
    case AesMode::Cbc:
      if (rc == 0)
        rc = mbedtls_aes_crypt_cbc(&ctx, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, length, chain, in, out);
      break;
    case AesMode::Ecb:
      for (uint32_t off = 0; rc == 0 && off < length; off += 16) {
        rc = mbedtls_aes_crypt_ecb(&ctx, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, in + off, out + off);
      }
      break;
    case AesMode::Ctr: {
      // Each call starts a new key stream; no position is carried from one request to the next.
      size_t offset = 0;
      uint8_t stream[16] = {};
      if (rc == 0) rc = mbedtls_aes_crypt_ctr(&ctx, length, &offset, chain, stream, in, out);
      break;
    }
    default: rc = -1;
  }
  mbedtls_aes_free(&ctx);
  return rc == 0 ? kOk : kFail;
}

Status sha(Sha sha, const uint8_t* message, uint32_t length, uint8_t* digest) {
  const mbedtls_md_info_t* md = md_of(sha);
  if (md == nullptr || message == nullptr || length == 0 || digest == nullptr) return kInvalidParameter;
  return mbedtls_md(md, message, length, digest) == 0 ? kOk : kFail;
}

Status hmac(Sha sha, const Key& key, const uint8_t* message, uint32_t length, uint8_t* out) {
  // Refused here, although md_of knows SHA-224 and plain hashing accepts it.
  if (sha == Sha::Sha224) return kInvalidParameter;
  const mbedtls_md_info_t* md = md_of(sha);
  if (md == nullptr || message == nullptr || out == nullptr || key.size == 0) return kInvalidParameter;
  std::vector<uint8_t> plain;
  Wipe wipe{plain};
  if (!plain_key(key, &plain)) return kInvalidParameter;
  // Zeros that wrapping added within the hash's block do not change the result, since HMAC itself
  // fills a short key with zeros up to the block.
  return mbedtls_md_hmac(md, plain.data(), plain.size(), message, length, out) == 0 ? kOk : kFail;
}

namespace {

// Ties the mbedTLS context to a scope, so the early returns in signing and verifying free it,
// private key included.
struct Ecdsa {
  mbedtls_ecdsa_context ctx;
  Ecdsa() { mbedtls_ecdsa_init(&ctx); }
  ~Ecdsa() { mbedtls_ecdsa_free(&ctx); }
  bool load(uint32_t curve_bits) {
    mbedtls_ecp_group_id id = curve_bits == 224 ? MBEDTLS_ECP_DP_SECP224R1 : MBEDTLS_ECP_DP_SECP256R1;
    // The bit count is tested before the group is loaded, so the default to secp256r1 above never
    // stands in for an unsupported curve.
    return (curve_bits == 224 || curve_bits == 256) && mbedtls_ecp_group_load(&ctx.grp, id) == 0;
  }
};

}  // namespace

Status ecdsa_sign(uint32_t curve_bits, Sha sha, const Key& private_key, uint32_t private_key_size,
                  const uint8_t* message, uint32_t length, bool is_digest, uint8_t* signature,
                  uint32_t* signature_length) {
  const mbedtls_md_info_t* md = md_of(sha);
  if (md == nullptr || message == nullptr || signature == nullptr || signature_length == nullptr) {
    return kInvalidParameter;
  }
  std::vector<uint8_t> plain;
  Wipe wipe{plain};
  // The key must be exactly the curve's size, 28 or 32 bytes. A wrapped 28-byte key unwraps to 32,
  // so the plain bytes may be longer and only the first 28 are read.
  if (!plain_key(private_key, &plain) || plain.size() < private_key_size || private_key_size != curve_bits / 8) {
    return kInvalidParameter;
  }
  Ecdsa ecdsa;
  if (!ecdsa.load(curve_bits)) return kInvalidParameter;
  // Room for SHA-512, the longest digest here.
  uint8_t hash[64];
  size_t sig_len = 0;
  uint8_t der[MBEDTLS_ECDSA_MAX_LEN];
  // Beyond reading the number, this checks that it lies in the curve's valid range for a private
  // key.
  if (mbedtls_mpi_read_binary(&ecdsa.ctx.d, plain.data(), private_key_size) != 0 ||
      mbedtls_ecp_check_privkey(&ecdsa.ctx.grp, &ecdsa.ctx.d) != 0) {
    return kInvalidParameter;
  }
  if (is_digest) {
    // The length must match the chosen hash exactly, which also keeps the copy within hash.
    if (length != mbedtls_md_get_size(md)) return kInvalidParameter;
    memcpy(hash, message, length);
  }
  if ((!is_digest && mbedtls_md(md, message, length, hash) != 0) ||
      mbedtls_ecdsa_write_signature(&ecdsa.ctx, mbedtls_md_get_type(md), hash, mbedtls_md_get_size(md), der, &sig_len,
                                    rng, nullptr) != 0) {
    return kFail;
  }
  // The signature is built in a local buffer and copied only on success, so a failed call leaves
  // the caller's outputs unchanged. DER length varies; on the 256-bit curve it can reach 72 bytes,
  // and the caller must have room for that.
  memcpy(signature, der, sig_len);
  *signature_length = static_cast<uint32_t>(sig_len);
  return kOk;
}

// A signature that does not match is not a failed call: the status is kOk and *valid is false.
// With any other status *valid is not written. The message is hashed here in each case; there is
// no form that takes a digest.
Status ecdsa_verify(uint32_t curve_bits, Sha sha, const uint8_t* public_key, uint32_t public_key_size,
                    const uint8_t* message, uint32_t length, const uint8_t* signature, uint32_t signature_length,
                    bool* valid) {
  const mbedtls_md_info_t* md = md_of(sha);
  if (md == nullptr || public_key == nullptr || message == nullptr || signature == nullptr || valid == nullptr) {
    return kInvalidParameter;
  }
  Ecdsa ecdsa;
  // An uncompressed point is one leading byte and two coordinates: 57 bytes for 224 bits, 65 for
  // 256. The curve must be loaded first, because reading and checking the point depend on it.
  if (!ecdsa.load(curve_bits) || public_key_size != 1 + 2 * curve_bits / 8 ||
      mbedtls_ecp_point_read_binary(&ecdsa.ctx.grp, &ecdsa.ctx.Q, public_key, public_key_size) != 0 ||
      mbedtls_ecp_check_pubkey(&ecdsa.ctx.grp, &ecdsa.ctx.Q) != 0) {
    return kInvalidParameter;
  }
  uint8_t hash[64];
  if (mbedtls_md(md, message, length, hash) != 0) return kFail;
  *valid = mbedtls_ecdsa_read_signature(&ecdsa.ctx, hash, mbedtls_md_get_size(md), signature, signature_length) == 0;
  return kOk;
}

// Nothing to prepare: random bytes come from the host's getrandom.
Status trng_entropy() { return kOk; }

// The key is checked for its four words but not kept; it has no effect on the bytes
// trng_get_random gives.
Status trng_program_key(const uint32_t* key, uint32_t words) {
  return key != nullptr && words == 4 ? kOk : kInvalidParameter;
}

Status trng_get_random(uint8_t* out, uint32_t length) {
  if (out == nullptr || length == 0) return kInvalidParameter;
  random_bytes(out, length);
  return kOk;
}

}  // namespace sim::nwp
