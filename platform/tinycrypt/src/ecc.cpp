// TinyCrypt's P-256 calls, computed with mbedTLS's elliptic-curve code.
#include "tinycrypt/ecc.h"

#include <string.h>

#include "mbedtls/bignum.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/platform_util.h"

namespace {

// Runs TinyCrypt's P-256 entry points on mbedTLS numbers and points. Key, hash and signature
// arguments are big-endian bytes, while the vli and point calls take arrays of 32-bit words with
// the least significant word first, so the helpers here convert in both directions through a
// big-endian buffer. Incoming points and private keys are checked against one shared group before
// use. The random source installed through uECC_set_rng is global, and key generation and signing
// fail until one is set.
uECC_RNG_Function g_rng = nullptr;

// mbedTLS's random callback over the installed source.
int rng_adapter(void*, unsigned char* out, size_t len) {
  // The two conventions are opposite: the installed source returns non-zero for success, while
  // mbedTLS expects 0.
  if (g_rng == nullptr) return -1;
  return g_rng(out, static_cast<unsigned>(len)) != 0 ? 0 : -1;
}

// The group, loaded once.
struct Group {
  mbedtls_ecp_group grp;
  Group() {
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
  }
};
// Built on first use, so the order in which static objects are initialised does not matter. The
// reference is non-const because mbedTLS takes a mutable group and may keep precomputed multiples
// of the generator in it.
mbedtls_ecp_group& group() {
  static Group g;
  return g.grp;
}

// Frees the number on every exit path, early returns included; mbedtls_mpi_free also wipes the
// limbs, which matters for private scalars.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};
struct Point {
  mbedtls_ecp_point p;
  Point() { mbedtls_ecp_point_init(&p); }
  ~Point() { mbedtls_ecp_point_free(&p); }
};

// Byte i, counted from the least significant, lands at the mirrored end of the output. With one
// word 0x01020304, i = 0 puts 0x04 in out[3] and i = 3 puts 0x01 in out[0].
void to_be(const uECC_word_t* native, uint8_t* out, int words) {
  for (int i = 0; i < words * 4; ++i) out[words * 4 - 1 - i] = static_cast<uint8_t>(native[i / 4] >> (8 * (i % 4)));
}
void from_be(const uint8_t* be, uECC_word_t* native, int words) {
  // The loop ORs bytes in, so the words must start at zero.
  memset(native, 0, sizeof(uECC_word_t) * words);
  for (int i = 0; i < words * 4; ++i) native[i / 4] |= static_cast<uECC_word_t>(be[words * 4 - 1 - i]) << (8 * (i % 4));
}

bool load_native_mpi(mbedtls_mpi* m, const uECC_word_t* native, int words) {
  // Room for a double-width value, as uECC_vli_mmod passes 2 * num_words; `words` must not exceed
  // 2 * NUM_ECC_WORDS.
  uint8_t be[2 * NUM_ECC_BYTES];
  to_be(native, be, words);
  const bool ok = mbedtls_mpi_read_binary(m, be, words * 4) == 0;
  // The value may be a secret scalar. A plain memset on a buffer that is about to go out of scope
  // could be optimised away.
  mbedtls_platform_zeroize(be, sizeof be);
  return ok;
}
bool store_native_mpi(const mbedtls_mpi* m, uECC_word_t* native, int words) {
  uint8_t be[2 * NUM_ECC_BYTES];
  // Pads with leading zeros to the full width and fails if the number needs more bytes, in which
  // case `native` is left untouched.
  if (mbedtls_mpi_write_binary(m, be, words * 4) != 0) return false;
  from_be(be, native, words);
  mbedtls_platform_zeroize(be, sizeof be);
  return true;
}

// A native point; false when it is not on the curve.
bool load_native_point(mbedtls_ecp_point* p, const uECC_word_t* native) {
  if (!load_native_mpi(&p->X, native, NUM_ECC_WORDS) ||
      !load_native_mpi(&p->Y, native + NUM_ECC_WORDS, NUM_ECC_WORDS)) {
    return false;
  }
  // The words hold affine coordinates, and mbedtls_ecp_check_pubkey accepts a point only with Z
  // equal to 1.
  if (mbedtls_mpi_lset(&p->Z, 1) != 0) return false;
  return mbedtls_ecp_check_pubkey(&group(), p) == 0;
}
bool store_native_point(const mbedtls_ecp_point* p, uECC_word_t* native) {
  if (mbedtls_mpi_cmp_int(&p->Z, 0) == 0) return false;  // infinity has no affine form
  return store_native_mpi(&p->X, native, NUM_ECC_WORDS) &&
         store_native_mpi(&p->Y, native + NUM_ECC_WORDS, NUM_ECC_WORDS);
}

bool load_public(mbedtls_ecp_point* p, const uint8_t* xy) {
  uint8_t buf[1 + 2 * NUM_ECC_BYTES];
  // TinyCrypt passes bare X and Y; mbedTLS expects the uncompressed-point marker 0x04 in front of
  // them.
  buf[0] = 0x04;
  memcpy(buf + 1, xy, 2 * NUM_ECC_BYTES);
  // Reading only parses the coordinates, so the curve equation needs the separate check.
  return mbedtls_ecp_point_read_binary(&group(), p, buf, sizeof buf) == 0 && mbedtls_ecp_check_pubkey(&group(), p) == 0;
}

// Accepts only scalars from 1 to N - 1.
bool load_private(mbedtls_mpi* d, const uint8_t* priv) {
  return mbedtls_mpi_read_binary(d, priv, NUM_ECC_BYTES) == 0 && mbedtls_ecp_check_privkey(&group(), d) == 0;
}

// Fills the curve description callers see from mbedTLS's own group, so both sides use the same
// constants. G holds X in its first NUM_ECC_WORDS words and Y after them.
struct Curve : uECC_Curve_t {
  Curve() {
    num_words = NUM_ECC_WORDS;
    num_bytes = NUM_ECC_BYTES;
    store_native_mpi(&group().P, p, NUM_ECC_WORDS);
    store_native_mpi(&group().N, n, NUM_ECC_WORDS);
    store_native_point(&group().G, G);
  }
};

// result = (left OP right) mod `mod`.
void mod_op(uECC_word_t* result_out, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod,
            wordcount_t num_words, int (*op)(mbedtls_mpi*, const mbedtls_mpi*, const mbedtls_mpi*)) {
  // Operands are copied in before anything is stored, so `result_out` may be the same array as an
  // input.
  Mpi a, b, m, t, r;
  load_native_mpi(&a.v, left, num_words);
  load_native_mpi(&b.v, right, num_words);
  load_native_mpi(&m.v, mod, num_words);
  op(&t.v, &a.v, &b.v);
  // The remainder is never negative, which subtraction relies on: (3 - 5) mod 7 goes through -2
  // and gives 5.
  mbedtls_mpi_mod_mpi(&r.v, &t.v, &m.v);
  store_native_mpi(&r.v, result_out, num_words);
}

int result(bool ok) { return ok ? TC_CRYPTO_SUCCESS : TC_CRYPTO_FAIL; }

// Point arithmetic only blinds with the random source; without one installed
// mbedTLS blinds with its own generator.
int (*blinding_rng())(void*, unsigned char*, size_t) { return g_rng ? rng_adapter : nullptr; }

}  // namespace

extern "C" {

uECC_Curve uECC_secp256r1(void) {
  static Curve curve;
  return &curve;
}

void uECC_set_rng(uECC_RNG_Function rng_function) { g_rng = rng_function; }

// The curve argument is ignored here and in the calls below; the group is always P-256.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve) {
  Mpi d;
  Point q;
  if (mbedtls_ecp_gen_keypair(&group(), &d.v, &q.p, rng_adapter, nullptr) != 0) return TC_CRYPTO_FAIL;
  // Fixed-width writes keep leading zeros, so X always fills the first half of the public key and
  // Y the second.
  return result(mbedtls_mpi_write_binary(&d.v, private_key, NUM_ECC_BYTES) == 0 &&
                mbedtls_mpi_write_binary(&q.p.X, public_key, NUM_ECC_BYTES) == 0 &&
                mbedtls_mpi_write_binary(&q.p.Y, public_key + NUM_ECC_BYTES, NUM_ECC_BYTES) == 0);
}

int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve) {
  Point q;
  Mpi d, z;
  if (!load_public(&q.p, public_key) || !load_private(&d.v, private_key)) return TC_CRYPTO_FAIL;
  if (mbedtls_ecdh_compute_shared(&group(), &z.v, &q.p, &d.v, blinding_rng(), nullptr) != 0) return TC_CRYPTO_FAIL;
  // The secret is the raw X coordinate of the shared point, with no key derivation applied.
  return result(mbedtls_mpi_write_binary(&z.v, secret, NUM_ECC_BYTES) == 0);
}

int uECC_sign(const uint8_t* private_key, const uint8_t* message_hash, unsigned hash_size, uint8_t* signature,
              uECC_Curve) {
  Mpi d, r, s;
  if (!load_private(&d.v, private_key)) return TC_CRYPTO_FAIL;
  // Uses rng_adapter directly rather than blinding_rng(), because the per-signature nonce must
  // come from the installed source; without one, signing fails.
  if (mbedtls_ecdsa_sign(&group(), &r.v, &s.v, &d.v, message_hash, hash_size, rng_adapter, nullptr) != 0) {
    return TC_CRYPTO_FAIL;
  }
  return result(mbedtls_mpi_write_binary(&r.v, signature, NUM_ECC_BYTES) == 0 &&
                mbedtls_mpi_write_binary(&s.v, signature + NUM_ECC_BYTES, NUM_ECC_BYTES) == 0);
}

int uECC_verify(const uint8_t* public_key, const uint8_t* message_hash, unsigned hash_size, const uint8_t* signature,
                uECC_Curve) {
  Point q;
  Mpi r, s;
  if (!load_public(&q.p, public_key)) return TC_CRYPTO_FAIL;
  if (mbedtls_mpi_read_binary(&r.v, signature, NUM_ECC_BYTES) != 0 ||
      mbedtls_mpi_read_binary(&s.v, signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
    return TC_CRYPTO_FAIL;
  }
  // mbedtls_ecdsa_verify itself rejects r or s outside 1 to N - 1, so they are not checked
  // beforehand.
  return result(mbedtls_ecdsa_verify(&group(), message_hash, hash_size, &q.p, &r.v, &s.v) == 0);
}

void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes) {
  // Rounds up to whole words. Five bytes 01 02 03 04 05 take two words: native[0] = 0x02030405 and
  // native[1] = 0x00000001.
  const int words = (num_bytes + 3) / 4;
  memset(native, 0, sizeof(uECC_word_t) * words);
  for (int i = 0; i < num_bytes; ++i) {
    native[i / 4] |= static_cast<uECC_word_t>(bytes[num_bytes - 1 - i]) << (8 * (i % 4));
  }
}

void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native) {
  for (int i = 0; i < num_bytes; ++i) bytes[num_bytes - 1 - i] = static_cast<uint8_t>(native[i / 4] >> (8 * (i % 4)));
}

void uECC_vli_mmod(uECC_word_t* result_out, const uECC_word_t* product, const uECC_word_t* mod, wordcount_t num_words) {
  Mpi a, m, r;
  // The product is twice as wide as the modulus, so `product` must hold 2 * num_words words while
  // the result takes num_words.
  load_native_mpi(&a.v, product, 2 * num_words);
  load_native_mpi(&m.v, mod, num_words);
  mbedtls_mpi_mod_mpi(&r.v, &a.v, &m.v);
  store_native_mpi(&r.v, result_out, num_words);
}

void uECC_vli_modMult(uECC_word_t* result_out, const uECC_word_t* left, const uECC_word_t* right,
                      const uECC_word_t* mod, wordcount_t num_words) {
  mod_op(result_out, left, right, mod, num_words, mbedtls_mpi_mul_mpi);
}

void uECC_vli_modSub(uECC_word_t* result_out, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod,
                     wordcount_t num_words) {
  mod_op(result_out, left, right, mod, num_words, mbedtls_mpi_sub_mpi);
}

int uECC_valid_point(const uECC_word_t* point, uECC_Curve) {
  Point p;
  return result(load_native_point(&p.p, point));
}

int EccPoint_mult_safer(uECC_word_t* result_out, const uECC_word_t* point, const uECC_word_t* scalar, uECC_Curve) {
  Point p, r;
  Mpi k;
  if (!load_native_point(&p.p, point) || !load_native_mpi(&k.v, scalar, NUM_ECC_WORDS)) return TC_CRYPTO_FAIL;
  // mbedTLS also checks the scalar's range, so 0 or a value of N and above ends in failure.
  if (mbedtls_ecp_mul(&group(), &r.p, &k.v, &p.p, blinding_rng(), nullptr) != 0) return TC_CRYPTO_FAIL;
  return result(store_native_point(&r.p, result_out));
}

int uECC_point_add(uECC_word_t* result_out, const uECC_word_t* P, const uECC_word_t* Q, uECC_Curve) {
  Point a, b, r;
  Mpi one;
  if (!load_native_point(&a.p, P) || !load_native_point(&b.p, Q) || mbedtls_mpi_lset(&one.v, 1) != 0) {
    return TC_CRYPTO_FAIL;
  }
  // Computes 1 * P + 1 * Q, as mbedTLS's public interface offers a combined multiply-and-add.
  // Equal inputs give the doubled point; if Q is the negative of P the sum is infinity, which
  // store_native_point turns into a failure.
  if (mbedtls_ecp_muladd(&group(), &r.p, &one.v, &a.p, &one.v, &b.p) != 0) return TC_CRYPTO_FAIL;
  return result(store_native_point(&r.p, result_out));
}

}  // extern "C"
