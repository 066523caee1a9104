// The simulated commissioner's SPAKE2+ prover on mbedTLS's P-256 arithmetic.
#include "matter_controller_spake2p.h"

#include <sys/random.h>

#include <cstring>

#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/sha256.h"

namespace matter_controller {
namespace {

using Bytes = std::vector<uint8_t>;

// mbedTLS's random callback on the system's source.
int system_random(void*, unsigned char* out, size_t n) {
  // getrandom may deliver fewer bytes than asked, so the loop carries on from where it stopped. An
  // error ends it with -1, which makes the mbedTLS call that wanted randomness fail too.
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got <= 0) return -1;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

// The protocol's two points for P-256, as published (compressed).
constexpr const char* kM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr const char* kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// Takes the digits in pairs, so the 66 digits of a point become 33 bytes; an odd last digit would
// be dropped. std::stoul throws on a pair that does not begin with a hex digit, so this suits
// constants, not input.
Bytes from_hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// Owns the P-256 domain parameters: P and B for decompress(), G and the order N for the scalars.
// Like Mpi and Point below, it frees its mbedTLS memory on each return path. A copy would share
// the same limbs and free them twice, so pass these by reference.
struct Curve {
  Curve() {
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
  }
  ~Curve() { mbedtls_ecp_group_free(&grp); }
  mbedtls_ecp_group grp;
};

struct Mpi {
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  mbedtls_mpi v;
};

struct Point {
  Point() { mbedtls_ecp_point_init(&v); }
  ~Point() { mbedtls_ecp_point_free(&v); }
  mbedtls_ecp_point v;
};

// y from x for a compressed point: y^2 = x^3 - 3x + b, and p = 3 mod 4.
bool decompress(Curve& c, const Bytes& compressed, Point& out) {
  // A compressed point is one prefix byte, 2 for an even y or 3 for an odd one, then the 32 bytes
  // of x.
  if (compressed.size() != 33 || (compressed[0] != 2 && compressed[0] != 3)) return false;
  Mpi x, rhs, t, e, y;
  // t becomes x^2 - 3 and rhs becomes t*x + b, which is the curve equation with one multiplication
  // fewer. The root is rhs^((p+1)/4), hence the add of 1 and the shift by 2. Subtracting 3 may
  // leave t negative; the later reduction of rhs brings the result back into 0..p-1.
  bool ok = mbedtls_mpi_read_binary(&x.v, compressed.data() + 1, 32) == 0 &&
            mbedtls_mpi_mul_mpi(&t.v, &x.v, &x.v) == 0 && mbedtls_mpi_mod_mpi(&t.v, &t.v, &c.grp.P) == 0 &&
            mbedtls_mpi_sub_int(&t.v, &t.v, 3) == 0 && mbedtls_mpi_mul_mpi(&rhs.v, &t.v, &x.v) == 0 &&
            mbedtls_mpi_add_mpi(&rhs.v, &rhs.v, &c.grp.B) == 0 && mbedtls_mpi_mod_mpi(&rhs.v, &rhs.v, &c.grp.P) == 0 &&
            mbedtls_mpi_add_int(&e.v, &c.grp.P, 1) == 0 && mbedtls_mpi_shift_r(&e.v, 2) == 0 &&
            mbedtls_mpi_exp_mod(&y.v, &rhs.v, &e.v, &c.grp.P, nullptr) == 0;
  if (!ok) return false;
  // The roots are y and p - y, and since p is odd exactly one of them is even. kM begins with 02
  // and takes the even root, kN begins with 03 and takes the odd one.
  if (static_cast<uint8_t>(mbedtls_mpi_get_bit(&y.v, 0)) != (compressed[0] & 1)) {
    ok = mbedtls_mpi_sub_mpi(&y.v, &c.grp.P, &y.v) == 0;
  }
  // The exponentiation gives a number even when rhs has no square root, so only this curve check
  // tells a real point from an x that is not on the curve. Z = 1 marks the coordinates as affine.
  return ok && mbedtls_mpi_copy(&out.v.X, &x.v) == 0 && mbedtls_mpi_copy(&out.v.Y, &y.v) == 0 &&
         mbedtls_mpi_lset(&out.v.Z, 1) == 0 && mbedtls_ecp_check_pubkey(&c.grp, &out.v) == 0;
}

// The uncompressed form is 0x04, then X and Y of 32 bytes each. The point at infinity encodes as a
// single byte, so the length test turns it into an empty result as well.
Bytes point_bytes(Curve& c, const Point& p) {
  Bytes out(65);
  size_t len = 0;
  if (mbedtls_ecp_point_write_binary(&c.grp, &p.v, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, out.data(), out.size()) != 0 ||
      len != 65) {
    return {};
  }
  return out;
}

Bytes sha256(const Bytes& data) {
  Bytes out(32);
  mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0);
  return out;
}

Bytes hmac(const Bytes& key, const Bytes& message) {
  Bytes out(32);
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), key.size(), message.data(), message.size(),
                  out.data());
  return out;
}

// The length goes first as 8 bytes, low byte first: a 65-byte point is preceded by 41 00 00 00 00
// 00 00 00. An empty part still adds its eight zero bytes, so parts cannot run into each other.
void append_with_length(Bytes& tt, const Bytes& part) {
  for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(static_cast<uint64_t>(part.size()) >> (8 * i)));
  tt.insert(tt.end(), part.begin(), part.end());
}

}  // namespace

// The prover after its share: x and X, ready for the verifier's answer.
struct Prover::State {
  // begin() fills all of these and finish() reads them, so finish() needs a begin() that returned
  // true.
  Curve curve;
  Mpi w0, w1, x;
  Point X, M, N;
  Bytes context;  // the context's hash
};

Prover::Prover() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
Prover::~Prover() = default;

bool Prover::begin(const ProverSecrets& secrets, const Bytes& context, Bytes* share) {
  State& s = *state_;
  s.context = sha256(context);
  if (!decompress(s.curve, from_hex(kM), s.M) || !decompress(s.curve, from_hex(kN), s.N)) return false;
  if (mbedtls_mpi_read_binary(&s.w0.v, secrets.w0.data(), 32) != 0 ||
      mbedtls_mpi_read_binary(&s.w1.v, secrets.w1.data(), 32) != 0 ||
      mbedtls_ecp_gen_privkey(&s.curve.grp, &s.x.v, system_random, nullptr) != 0 ||
      mbedtls_ecp_muladd(&s.curve.grp, &s.X.v, &s.x.v, &s.curve.grp.G, &s.w0.v, &s.M.v) != 0) {
    return false;
  }
  *share = point_bytes(s.curve, s.X);
  return !share->empty();
}

bool Prover::finish(const Bytes& pB, const Bytes& cB, Bytes* cA, std::string* why) {
  State& s = *state_;
  Point Y, T, Z, V;
  // mbedtls_ecp_muladd can only add, so w0*N is subtracted by adding (order - w0)*N. In a group of
  // order 7, w0 = 3 would give 4, and 3 + 4 wraps to zero. `one` lets Y enter the same sum
  // unscaled.
  Mpi negw0, one;
  if (mbedtls_ecp_point_read_binary(&s.curve.grp, &Y.v, pB.data(), pB.size()) != 0 ||
      mbedtls_ecp_check_pubkey(&s.curve.grp, &Y.v) != 0) {
    *why = "the device's share is not a point of the curve";
    return false;
  }
  // T = Y - w0*N, Z = x*T, V = w1*T (the cofactor is 1).
  if (mbedtls_mpi_sub_mpi(&negw0.v, &s.curve.grp.N, &s.w0.v) != 0 || mbedtls_mpi_lset(&one.v, 1) != 0 ||
      mbedtls_ecp_muladd(&s.curve.grp, &T.v, &one.v, &Y.v, &negw0.v, &s.N.v) != 0 ||
      mbedtls_ecp_mul(&s.curve.grp, &Z.v, &s.x.v, &T.v, system_random, nullptr) != 0 ||
      mbedtls_ecp_mul(&s.curve.grp, &V.v, &s.w1.v, &T.v, system_random, nullptr) != 0) {
    *why = "the shared point cannot be computed";
    return false;
  }
  // Fixed at 32 bytes with leading zeros kept, since a shorter w0 would change both its length
  // prefix and the hash.
  Bytes w0_bytes(32);
  mbedtls_mpi_write_binary(&s.w0.v, w0_bytes.data(), 32);
  const Bytes x_bytes = point_bytes(s.curve, s.X), y_bytes = point_bytes(s.curve, Y);
  Bytes tt;
  // Both sides must hash the same parts in the same order. The two empty parts are the identities
  // of prover and verifier, which still count through their lengths.
  for (const Bytes& part : {s.context, Bytes{}, Bytes{}, point_bytes(s.curve, s.M), point_bytes(s.curve, s.N), x_bytes,
                            y_bytes, point_bytes(s.curve, Z), point_bytes(s.curve, V), w0_bytes}) {
    append_with_length(tt, part);
  }
  const Bytes keys = sha256(tt);
  const Bytes ka(keys.begin(), keys.begin() + 16);
  Bytes confirmation(32);
  // The terminating zero is not part of the HKDF info, hence sizeof kInfo - 1 below.
  static const char kInfo[] = "ConfirmationKeys";
  mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), nullptr, 0, ka.data(), ka.size(),
               reinterpret_cast<const unsigned char*>(kInfo), sizeof kInfo - 1, confirmation.data(), 32);
  // The first half keys this side's confirmation, the second half the device's. Each side
  // authenticates the share it received: cA covers Y and cB covers X.
  const Bytes kca(confirmation.begin(), confirmation.begin() + 16), kcb(confirmation.begin() + 16, confirmation.end());
  *cA = hmac(kca, y_bytes);
  // *cA is already set at this point, so the caller has it even when the device's confirmation
  // fails.
  if (hmac(kcb, x_bytes) != cB) {
    *why = "the device's confirmation does not verify";
    return false;
  }
  return true;
}

Bytes random_bytes(size_t n) {
  Bytes out(n);
  system_random(nullptr, out.data(), out.size());
  return out;
}

std::optional<ProverSecrets> derive_prover_secrets(uint32_t passcode, const Bytes& salt, uint32_t iterations) {
  // The passcode enters PBKDF2 as four bytes, low byte first: 66051 (0x00010203) becomes 03 02 01
  // 00.
  const uint8_t pin[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                          static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
  // Two 40-byte halves, one for w0 and one for w1. The 8 bytes beyond the size of the group order
  // make the bias of the reduction modulo N negligible.
  uint8_t ws[80];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
            mbedtls_pkcs5_pbkdf2_hmac(&md, pin, sizeof pin, salt.data(), salt.size(), iterations, sizeof ws, ws) == 0;
  mbedtls_md_free(&md);
  Curve curve;
  Mpi t, w0, w1;
  ProverSecrets out{Bytes(32), Bytes(32)};
  ok = ok && mbedtls_mpi_read_binary(&t.v, ws, 40) == 0 && mbedtls_mpi_mod_mpi(&w0.v, &t.v, &curve.grp.N) == 0 &&
       mbedtls_mpi_read_binary(&t.v, ws + 40, 40) == 0 && mbedtls_mpi_mod_mpi(&w1.v, &t.v, &curve.grp.N) == 0 &&
       mbedtls_mpi_write_binary(&w0.v, out.w0.data(), 32) == 0 &&
       mbedtls_mpi_write_binary(&w1.v, out.w1.data(), 32) == 0;
  memset(ws, 0, sizeof ws);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace matter_controller
