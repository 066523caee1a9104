// TinyCrypt's P-256 interface as the Matter crypto layer uses it: keys,
// ECDSA, ECDH, and the point and scalar arithmetic of SPAKE2+. Values in
// "native" form are little-endian arrays of 32-bit words (word 0 least
// significant); a point is X (8 words) then Y (8 words). Functions that
// report a result return TC_CRYPTO_SUCCESS, anything else is a failure.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TC_CRYPTO_SUCCESS 0xCD
#define TC_CRYPTO_FAIL 0

#define NUM_ECC_WORDS 8
#define NUM_ECC_BYTES 32

typedef uint32_t uECC_word_t;
typedef int8_t wordcount_t;

struct uECC_Curve_t {
  wordcount_t num_words;
  wordcount_t num_bytes;
  uECC_word_t p[NUM_ECC_WORDS];
  uECC_word_t n[NUM_ECC_WORDS];
  uECC_word_t G[NUM_ECC_WORDS * 2];
};
typedef const struct uECC_Curve_t* uECC_Curve;

uECC_Curve uECC_secp256r1(void);

// The random source: fills `dest` with `size` bytes and returns non-zero
// on success.
typedef int (*uECC_RNG_Function)(uint8_t* dest, unsigned int size);
void uECC_set_rng(uECC_RNG_Function rng_function);

// public_key: X || Y (64 bytes, big-endian); private_key: 32 bytes, big-endian.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve);
int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve curve);
// signature: r || s (64 bytes, big-endian).
int uECC_sign(const uint8_t* private_key, const uint8_t* message_hash, unsigned hash_size, uint8_t* signature,
              uECC_Curve curve);
int uECC_verify(const uint8_t* public_key, const uint8_t* message_hash, unsigned hash_size, const uint8_t* signature,
                uECC_Curve curve);

// Native-form arithmetic.
void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes);
void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native);
// result = product mod `mod`, where product has 2 * num_words words.
void uECC_vli_mmod(uECC_word_t* result, const uECC_word_t* product, const uECC_word_t* mod, wordcount_t num_words);
void uECC_vli_modMult(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod,
                      wordcount_t num_words);
void uECC_vli_modSub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod,
                     wordcount_t num_words);
// A point on the curve (not the point at infinity).
int uECC_valid_point(const uECC_word_t* point, uECC_Curve curve);
// result = scalar * point.
int EccPoint_mult_safer(uECC_word_t* result, const uECC_word_t* point, const uECC_word_t* scalar, uECC_Curve curve);
// result = P + Q.
int uECC_point_add(uECC_word_t* result, const uECC_word_t* P, const uECC_word_t* Q, uECC_Curve curve);

#ifdef __cplusplus
}
#endif
