// The simulated Matter commissioner. Its SPAKE2+ prover is its own, written
// on mbedTLS's P-256 arithmetic from the protocol, so that PASE checks the
// device's side rather than mirroring it.
#include "matter_controller.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>

#include "board_words.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/sha256.h"
#include "sim/core.h"
#include "sim/matter_net.h"

namespace matter_controller {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ TLV --

bool read_le(const Bytes& d, size_t& pos, size_t n, uint64_t& out) {
  // Testing n first keeps d.size() - n from wrapping, and the subtraction avoids an overflow that
  // pos + n could have. On failure pos is left alone.
  if (n > d.size() || pos > d.size() - n) return false;
  out = 0;
  // Byte i lands at bit 8 * i: the bytes 34 12 give 0x1234.
  for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(d[pos + i]) << (8 * i);
  pos += n;
  return true;
}

// Reads the element at pos and leaves pos just past it, calling itself for the members of a
// container. After false, pos and v may be half advanced and half filled, so the caller has to
// drop them.
bool parse_element(const Bytes& d, size_t& pos, Value& v, int depth) {
  // The depth limit bounds the recursion on input from the device; the outermost element is at
  // depth 0.
  if (pos >= d.size() || depth > 8) return false;
  const uint8_t control = d[pos++];
  // The top three bits say how the element is tagged, the low five what it is. 0x24 splits into
  // form 1 (a one-byte tag follows) and type 4 (a one-byte unsigned).
  const uint8_t tag_form = control >> 5, type = control & 0x1F;
  if (tag_form == 1) {
    if (pos >= d.size()) return false;
    v.tag = d[pos++];
  } else if (tag_form != 0) {
    // Forms 0 (no tag) and 1 are understood. The longer tag forms are refused, since their extra
    // bytes would be taken for the value.
    return false;
  }
  uint64_t n = 0;
  if (type <= 0x03) {
    v.kind = Value::Kind::Signed;
    if (!read_le(d, pos, size_t{1} << type, n)) return false;
    const unsigned bits = 8u << type;
    // Sign extension: the value is pushed up to the top bit and shifted back arithmetically. A
    // one-byte 0xFE goes up by 56 bits and comes back as -2.
    v.i = bits == 64 ? static_cast<int64_t>(n) : static_cast<int64_t>(n << (64 - bits)) >> (64 - bits);
  } else if (type <= 0x07) {
    v.kind = Value::Kind::Unsigned;
    // Types 4 to 7 are 1, 2, 4 and 8 bytes wide.
    if (!read_le(d, pos, size_t{1} << (type - 4), v.u)) return false;
  } else if (type == 0x08 || type == 0x09) {
    v.kind = Value::Kind::Bool;
    // The type itself carries the truth value; no bytes follow it.
    v.b = type == 0x09;
  } else if (type >= 0x0C && type <= 0x13) {
    const bool text = type <= 0x0F;
    // The low two bits of the offset pick the width of the length field, for text and bytes alike:
    // 0x0D and 0x11 both give 1, so two bytes. The length is then held against what is left of the
    // input before anything is copied.
    if (!read_le(d, pos, size_t{1} << ((type - 0x0C) & 3), n) || n > d.size() - pos) return false;
    v.kind = text ? Value::Kind::Text : Value::Kind::Bytes;
    if (text) {
      v.text.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + n));
    } else {
      v.bytes.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + n));
    }
    pos += n;
  } else if (type == 0x14) {
    v.kind = Value::Kind::Null;
  } else if (type >= 0x15 && type <= 0x17) {
    v.kind = type == 0x15 ? Value::Kind::Structure : type == 0x16 ? Value::Kind::Array : Value::Kind::List;
    for (;;) {
      // Input that ends before the container's end mark is refused.
      if (pos >= d.size()) return false;
      // The end mark is consumed here, by the container it closes. Met anywhere else, 0x18 falls
      // through to the refusal of unknown types.
      if (d[pos] == 0x18) {
        ++pos;
        break;
      }
      Value m;
      if (!parse_element(d, pos, m, depth + 1)) return false;
      v.members.push_back(std::move(m));
    }
  } else {
    // Floating point (0x0A, 0x0B) ends here too. An element cannot be skipped, because its length
    // is not known.
    return false;
  }
  return true;
}

// --------------------------------------------------------------- SPAKE2+ --

int random_bytes(void*, unsigned char* out, size_t n) {
  // Has the shape of mbedTLS's random callback: 0 for success, anything else makes the calling
  // operation fail. getrandom may deliver less than asked, hence the loop.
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
// M blinds the share this side sends; N is taken back out of the device's share in finish().
constexpr const char* kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// Takes two digits at a time, so "0288" gives 02 88; an odd last digit is ignored. std::stoul
// throws on a pair that does not start with a number, so this is for constants, not for input.
Bytes from_hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// This type and the two after it tie mbedTLS's init and free calls to a scope, so the early
// returns and the short-circuited chains of calls below release what they hold. They must not be
// copied: both copies would free the same storage.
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
  // The first byte, 2 or 3, gives the parity of y; the other 32 are x, big-endian.
  if (compressed.size() != 33 || (compressed[0] != 2 && compressed[0] != 3)) return false;
  Mpi x, rhs, t, e, y;
  // Computes the right side as x * (x^2 - 3) + b. With p = 3 mod 4 a square root is rhs^((p + 1) /
  // 4), and the shift by 2 does that division. In small numbers: for p = 7 and rhs = 2 the
  // exponent is 2, the root 4, and 4 * 4 = 16 = 2 mod 7. The subtraction may go below zero; the
  // later reduction modulo p brings the result back into range.
  bool ok = mbedtls_mpi_read_binary(&x.v, compressed.data() + 1, 32) == 0 &&
            mbedtls_mpi_mul_mpi(&t.v, &x.v, &x.v) == 0 && mbedtls_mpi_mod_mpi(&t.v, &t.v, &c.grp.P) == 0 &&
            mbedtls_mpi_sub_int(&t.v, &t.v, 3) == 0 && mbedtls_mpi_mul_mpi(&rhs.v, &t.v, &x.v) == 0 &&
            mbedtls_mpi_add_mpi(&rhs.v, &rhs.v, &c.grp.B) == 0 && mbedtls_mpi_mod_mpi(&rhs.v, &rhs.v, &c.grp.P) == 0 &&
            mbedtls_mpi_add_int(&e.v, &c.grp.P, 1) == 0 && mbedtls_mpi_shift_r(&e.v, 2) == 0 &&
            mbedtls_mpi_exp_mod(&y.v, &rhs.v, &e.v, &c.grp.P, nullptr) == 0;
  if (!ok) return false;
  // The roots are y and p - y. As p is odd, one is even and the other odd, and the prefix byte
  // says which is meant.
  if (static_cast<uint8_t>(mbedtls_mpi_get_bit(&y.v, 0)) != (compressed[0] & 1)) {
    ok = mbedtls_mpi_sub_mpi(&y.v, &c.grp.P, &y.v) == 0;
  }
  // Z = 1 marks plain affine coordinates. The final check is needed for the root as well: if rhs
  // has no square root, the power above still yields a number, but the point is not on the curve.
  return ok && mbedtls_mpi_copy(&out.v.X, &x.v) == 0 && mbedtls_mpi_copy(&out.v.Y, &y.v) == 0 &&
         mbedtls_mpi_lset(&out.v.Z, 1) == 0 && mbedtls_ecp_check_pubkey(&c.grp, &out.v) == 0;
}

// Gives 0x04, X and Y, 65 bytes in all, or an empty vector on failure. The point at infinity is
// written as a single byte and so counts as a failure.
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
  // The last argument, 0, selects SHA-256 and not SHA-224.
  mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0);
  return out;
}

Bytes hmac(const Bytes& key, const Bytes& message) {
  Bytes out(32);
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), key.size(), message.data(),
                  message.size(), out.data());
  return out;
}

void append_with_length(Bytes& tt, const Bytes& part) {
  // The length goes in front as eight little-endian bytes, so the borders between parts are part
  // of the hash. An empty part still adds eight zero bytes.
  for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(static_cast<uint64_t>(part.size()) >> (8 * i)));
  tt.insert(tt.end(), part.begin(), part.end());
}

// The prover after its share: x and X, ready for the verifier's answer.
struct Prover {
  Curve curve;
  // w0 and w1 follow from the passcode and salt; x is drawn afresh in begin().
  Mpi w0, w1, x;
  Point X, M, N;
  // Hash of the opening messages, and the first item of the transcript in finish().
  Bytes context;

  // Has to succeed before finish(), which reuses w0, w1, x, X, M, N and the context set here.
  bool begin(const ProverSecrets& secrets, const Bytes& context_hash, Bytes* share) {
    context = context_hash;
    if (!decompress(curve, from_hex(kM), M) || !decompress(curve, from_hex(kN), N)) return false;
    // The share is X = x*G + w0*M, with x random in the range of valid private keys. The w0*M term
    // is what binds it to the passcode.
    if (mbedtls_mpi_read_binary(&w0.v, secrets.w0.data(), 32) != 0 ||
        mbedtls_mpi_read_binary(&w1.v, secrets.w1.data(), 32) != 0 ||
        mbedtls_ecp_gen_privkey(&curve.grp, &x.v, random_bytes, nullptr) != 0 ||
        mbedtls_ecp_muladd(&curve.grp, &X.v, &x.v, &curve.grp.G, &w0.v, &M.v) != 0) {
      return false;
    }
    *share = point_bytes(curve, X);
    return !share->empty();
  }

  // Checks the verifier's confirmation; false (and *why) when it does not hold.
  bool finish(const Bytes& pB, const Bytes& cB, Bytes* cA, std::string* why) {
    Point Y, T, Z, V;
    Mpi negw0, one;
    // The bytes come from the device, so the point has to be shown to lie on the curve before
    // secrets are multiplied into it; reading it does not test that.
    if (mbedtls_ecp_point_read_binary(&curve.grp, &Y.v, pB.data(), pB.size()) != 0 ||
        mbedtls_ecp_check_pubkey(&curve.grp, &Y.v) != 0) {
      *why = "the device's share is not a point of the curve";
      return false;
    }
    // T = Y - w0*N, Z = x*T, V = w1*T (the cofactor is 1).
    if (mbedtls_mpi_sub_mpi(&negw0.v, &curve.grp.N, &w0.v) != 0 || mbedtls_mpi_lset(&one.v, 1) != 0 ||
        mbedtls_ecp_muladd(&curve.grp, &T.v, &one.v, &Y.v, &negw0.v, &N.v) != 0 ||
        mbedtls_ecp_mul(&curve.grp, &Z.v, &x.v, &T.v, random_bytes, nullptr) != 0 ||
        mbedtls_ecp_mul(&curve.grp, &V.v, &w1.v, &T.v, random_bytes, nullptr) != 0) {
      *why = "the shared point cannot be computed";
      return false;
    }
    // Written at the full 32 bytes, leading zeros included, since both sides must hash the same
    // string.
    Bytes w0_bytes(32);
    mbedtls_mpi_write_binary(&w0.v, w0_bytes.data(), 32);
    const Bytes x_bytes = point_bytes(curve, X), y_bytes = point_bytes(curve, Y);
    Bytes tt;
    // The order is fixed by the protocol, and one differing byte changes the keys derived below.
    // The two empty parts are the identities of prover and verifier.
    for (const Bytes& part : {context, Bytes{}, Bytes{}, point_bytes(curve, M), point_bytes(curve, N), x_bytes,
                              y_bytes, point_bytes(curve, Z), point_bytes(curve, V), w0_bytes}) {
      append_with_length(tt, part);
    }
    const Bytes keys = sha256(tt);
    // The first half of the hash feeds the confirmation keys; the second half is not used here.
    const Bytes ka(keys.begin(), keys.begin() + 16);
    Bytes confirmation(32);
    static const char kInfo[] = "ConfirmationKeys";
    // No salt is given, and sizeof minus 1 leaves the string's terminating zero out of the info.
    mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), nullptr, 0, ka.data(), ka.size(),
                 reinterpret_cast<const unsigned char*>(kInfo), sizeof kInfo - 1, confirmation.data(), 32);
    // The first 16 bytes key this side's confirmation, the last 16 the device's.
    const Bytes kca(confirmation.begin(), confirmation.begin() + 16), kcb(confirmation.begin() + 16, confirmation.end());
    *cA = hmac(kca, y_bytes);
    // Each side authenticates the other's share: the device's over X, ours over Y. *cA is already
    // filled when this comparison fails, and pase() depends on that to tell the two kinds of
    // failure apart.
    if (hmac(kcb, x_bytes) != cB) {
      *why = "the device's confirmation does not verify";
      return false;
    }
    return true;
  }
};

// ------------------------------------------------------------ messaging --

constexpr uint8_t kPBKDFParamRequest = 0x20, kPBKDFParamResponse = 0x21, kPake1 = 0x22, kPake2 = 0x23, kPake3 = 0x24,
                  kStatusReport = 0x40;
constexpr uint8_t kReadRequest = 0x02, kReportData = 0x05, kWriteRequest = 0x06, kWriteResponse = 0x07,
                  kInvokeRequest = 0x08, kInvokeResponse = 0x09, kOperationalSession = 0x30;
// The wait allowed for each single exchange, not for a command as a whole.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(20000);

// What is remembered between commands. A session number of 0 means that there is none.
struct State {
  uint16_t pase_session = 0;
  uint16_t operational_session = 0;
  uint64_t operational_fabric = 0;
  uint64_t next_fabric_id = 0x1001;
};
// Guards g_state. run_word() holds it for the whole command, waiting for the device included, so
// the functions it calls use g_state without locking and must not lock again.
std::mutex g_mutex;
State g_state;

// The raw bytes are kept beside the parsed body because pase() hashes the parameter response
// exactly as it was received; encoding the parsed value again might not give the same bytes.
struct Answer {
  uint8_t opcode = 0;
  Bytes tlv;  // as it came
  Value body;
};

// One exchange; false (and *error) when nothing or nonsense came back.
bool exchange(uint8_t opcode, uint16_t session, const Bytes& tlv, Answer* answer, std::string* error) {
  // Three bytes go ahead of the payload: the opcode, then the session with its low byte first, so
  // 0x1234 travels as 34 12.
  Bytes message = {opcode, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8)};
  message.insert(message.end(), tlv.begin(), tlv.end());
  auto reply = sim::matter_net::exchange(message, kAnswerTimeout);
  if (!reply) {
    *error = "no answer from the device";
    return false;
  }
  // The reply has the same three-byte head. Without at least one byte after it there is nothing to
  // parse.
  auto body = reply->size() > 3 ? parse_tlv(*reply, 3) : std::nullopt;
  if (!body || body->kind != Value::Kind::Structure) {
    *error = "the device's answer is malformed";
    return false;
  }
  answer->opcode = (*reply)[0];
  answer->tlv.assign(reply->begin() + 3, reply->end());
  answer->body = std::move(*body);
  return true;
}

// A missing status shows as 255 and a missing code as 0, so the text can be built from any answer.
std::string status_text(const Answer& a) {
  const Value* status = a.body.member(0);
  const Value* code = a.body.member(1);
  return "status " + std::to_string(status ? status->u : 255) + " code " + std::to_string(code ? code->u : 0);
}

// An interaction status as the protocol numbers it ("0x87").
std::string status_hex(uint64_t status) {
  char hex[24];
  snprintf(hex, sizeof hex, "0x%02llx", static_cast<unsigned long long>(status));
  return hex;
}

// A missing member and one of another type both give `otherwise`. Its default is the largest
// value, so a test for status 0 fails when the status is absent.
uint64_t field(const Value& v, uint8_t tag, uint64_t otherwise = UINT64_MAX) {
  const Value* m = v.member(tag);
  return m != nullptr && m->kind == Value::Kind::Unsigned ? m->u : otherwise;
}

// An operational session takes precedence over the PASE one. 0 means neither exists, and callers
// refuse to send then.
uint16_t current_session() {
  return g_state.operational_session != 0 ? g_state.operational_session : g_state.pase_session;
}

// Runs the passcode handshake in three exchanges, all on session 0: parameters, shares,
// confirmation. g_state changes after the device has accepted, so a failed attempt leaves the
// earlier sessions in place.
std::string pase(uint32_t passcode) {
  std::string error;
  Bytes random(32);
  random_bytes(nullptr, random.data(), random.size());
  TlvWriter request;
  // The false in field 4 says that this side does not have the salt and iteration count yet, so
  // the device has to send them; they are read from member 4 of its answer.
  request.start().put_bytes(1, random).put(2, 0x4242).put(3, 0).put_bool(4, false).end();
  Answer a;
  if (!exchange(kPBKDFParamRequest, 0, request.bytes(), &a, &error)) return "error pase: " + error;
  if (a.opcode != kPBKDFParamResponse) return "error pase: the device refused the request (" + status_text(a) + ")";
  const Value* params = a.body.member(4);
  const Value* salt = params ? params->member(2) : nullptr;
  const Value* echoed = a.body.member(1);
  const uint64_t iterations = params ? field(*params, 1) : UINT64_MAX;
  // The limit bounds the work the device can ask for and makes the later cast to 32 bits lossless.
  // A missing count arrives as UINT64_MAX and fails the same test. The echoed random ties the
  // response to this request.
  if (iterations > 100000 || !salt || salt->kind != Value::Kind::Bytes || !echoed || echoed->bytes != random) {
    return "error pase: the parameter response is incomplete";
  }
  static const char kPrefix[] = "CHIP PAKE V1 Commissioning";
  // The context is the prefix without its terminating zero, then the request and the response byte
  // for byte. The device hashes its own view of them, so a message changed on the way breaks the
  // confirmation.
  Bytes context(kPrefix, kPrefix + sizeof kPrefix - 1);
  context.insert(context.end(), request.bytes().begin(), request.bytes().end());
  context.insert(context.end(), a.tlv.begin(), a.tlv.end());
  auto secrets = derive_prover_secrets(passcode, salt->bytes, static_cast<uint32_t>(iterations));
  if (!secrets) return "error pase: the passcode's secrets cannot be derived";
  Prover prover;
  Bytes pA;
  if (!prover.begin(*secrets, sha256(context), &pA)) return "error pase: the prover cannot start";
  TlvWriter pake1;
  pake1.start().put_bytes(1, pA).end();
  // A successful exchange overwrites the answer, so params, salt and echoed point at nothing valid
  // from here on.
  if (!exchange(kPake1, 0, pake1.bytes(), &a, &error)) return "error pase: " + error;
  if (a.opcode != kPake2) return "error pase: the device refused Pake1 (" + status_text(a) + ")";
  const Value* pB = a.body.member(1);
  const Value* cB = a.body.member(2);
  if (!pB || !cB || pB->kind != Value::Kind::Bytes || cB->kind != Value::Kind::Bytes) {
    return "error pase: Pake2 is incomplete";
  }
  Bytes cA;
  std::string why;
  const bool confirmed = prover.finish(pB->bytes, cB->bytes, &cA, &why);
  // An empty cA means that finish() stopped before it had keys, so there is nothing to send. A
  // mere mismatch of the confirmation leaves cA filled and goes on.
  if (cA.empty()) return "error pase: " + why;
  // The device decides too: the confirmation goes to it either way.
  TlvWriter pake3;
  pake3.start().put_bytes(1, cA).end();
  if (!exchange(kPake3, 0, pake3.bytes(), &a, &error)) return "error pase: " + error;
  const bool accepted = a.opcode == kStatusReport && field(a.body, 0) == 0;
  if (!confirmed || !accepted) {
    // This side's own reason comes first; the device's refusal is named when our check had passed.
    return "error pase failed: " + (confirmed ? std::string("the device refused the confirmation") : why) +
           " (device: " + status_text(a) + ")";
  }
  g_state.pase_session = static_cast<uint16_t>(field(a.body, 2, 0));
  // Left in place, an old operational session would still be picked by current_session() ahead of
  // the new one.
  g_state.operational_session = 0;
  return "ok pase session=" + std::to_string(g_state.pase_session);
}

// An invoke on the current session; the response's fields or an error line.
std::string invoke(uint16_t endpoint, uint32_t cluster, uint32_t command, const std::vector<std::pair<uint8_t, uint64_t>>& args,
                   Value* response) {
  // Returns an empty string on success. *response is written when the answer carries fields and
  // left alone otherwise.
  if (current_session() == 0) return "error no session (run matter pase first)";
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, command);
  w.start(3);
  for (const auto& [tag, v] : args) w.put(tag, v);
  // The first end closes the arguments opened under tag 3, the second the request itself.
  w.end().end();
  Answer a;
  std::string error;
  if (!exchange(kInvokeRequest, current_session(), w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kInvokeResponse) return "error unexpected answer";
  const uint64_t status = field(a.body, 0);
  // This is the status of the interaction. A command's own result is among the response fields,
  // and the callers test it separately.
  if (status != 0) return "error status " + status_hex(status);
  if (const Value* fields = a.body.member(1)) *response = *fields;
  return "";
}

constexpr uint32_t kGeneralCommissioning = 0x30, kOperationalCredentials = 0x3E;

// Arms the device's fail-safe timer; 0 seconds makes it expire at once, which is how `matter
// expire` is done.
std::string arm(uint64_t seconds) {
  Value r;
  std::string e = invoke(0, kGeneralCommissioning, 0, {{0, seconds}, {1, 0}}, &r);
  if (!e.empty()) return e;
  const uint64_t code = field(r, 0);
  return code == 0 ? "ok arm " + std::to_string(seconds) : "error arm: commissioning error " + std::to_string(code);
}

// Asks for an operational session on a fabric the device already knows. The request goes out on
// session 0, and g_state is untouched unless the device reports status 0.
std::string connect(uint64_t fabric_id) {
  TlvWriter w;
  w.start().put(0, fabric_id).end();
  Answer a;
  std::string error;
  if (!exchange(kOperationalSession, 0, w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kStatusReport || field(a.body, 0) != 0) return "error connect: " + status_text(a);
  g_state.operational_session = static_cast<uint16_t>(field(a.body, 2, 0));
  g_state.operational_fabric = fabric_id;
  return "ok connect session=" + std::to_string(g_state.operational_session);
}

// Adds the fabric, then ends commissioning, then reconnects on the new fabric. The first run uses
// fabric id 0x1001, so argument 1 is 0x1101 and the line reports fabric-id=4097, the decimal form
// `matter connect` takes.
std::string complete() {
  const uint64_t fabric_id = g_state.next_fabric_id;
  Value r;
  std::string e = invoke(0, kOperationalCredentials, 6, {{0, fabric_id}, {1, 0x100 + fabric_id}, {2, 0xFFF1}}, &r);
  if (!e.empty()) return e;
  if (field(r, 0) != 0) return "error add-noc: status " + std::to_string(field(r, 0));
  // Taken now because r is handed to the next invoke, which may overwrite it.
  const uint64_t index = field(r, 1);
  e = invoke(0, kGeneralCommissioning, 4, {}, &r);
  if (!e.empty()) return e;
  if (field(r, 0) != 0) return "error complete: commissioning error " + std::to_string(field(r, 0));
  // Advanced after both commands have succeeded, so an attempt that failed is repeated with the
  // same id.
  ++g_state.next_fabric_id;
  g_state.pase_session = 0;
  // The administrator comes back on its new fabric.
  std::string c = connect(fabric_id);
  // The commissioning stands even if the reconnect fails, so the line still starts with ok and
  // carries the reason in parentheses.
  return "ok complete fabric-index=" + std::to_string(index) + " fabric-id=" + std::to_string(fabric_id) +
         (c.rfind("ok", 0) == 0 ? "" : " (" + c + ")");
}

// One read on the current session: "" and the report in *a, or an error line.
std::string read(const TlvWriter& request, Answer* a) {
  // Shared by attribute and event reads, which differ in the tags of their request and in the
  // member they take from the report.
  if (current_session() == 0) return "error no session (run matter pase first)";
  std::string error;
  if (!exchange(kReadRequest, current_session(), request.bytes(), a, &error)) return "error " + error;
  if (a->opcode != kReportData) return "error unexpected answer";
  const uint64_t status = field(a->body, 0);
  return status == 0 ? "" : "error status " + status_hex(status);
}

std::string read_attribute(uint64_t endpoint, uint64_t cluster, uint64_t attribute) {
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, attribute).end();
  Answer a;
  const std::string e = read(w, &a);
  if (!e.empty()) return e;
  const Value* value = a.body.member(2);
  return "matter value=" + (value ? value->describe() : std::string("?")) + " version=" +
         std::to_string(field(a.body, 1, 0));
}

// The device's recorded events of one path, from number `min` on, oldest first.
std::string read_events(uint64_t endpoint, uint64_t cluster, uint64_t event, uint64_t min) {
  TlvWriter w;
  // Tags 3 and 4 ask for events, where an attribute read has tag 2.
  w.start().put(0, endpoint).put(1, cluster).put(3, event).put(4, min).end();
  Answer a;
  const std::string e = read(w, &a);
  if (!e.empty()) return e;
  const Value* events = a.body.member(3);
  // An empty array is a valid answer and prints as []; a missing one is an error.
  if (events == nullptr || events->kind != Value::Kind::Array) return "error the device's answer has no events";
  return "matter events=" + events->describe();
}

std::string write_attribute(uint64_t endpoint, uint64_t cluster, uint64_t attribute, const std::string& text) {
  // The spelling of the value picks its type on the wire: 5 goes as an unsigned number, true as a
  // boolean, s:5 as text.
  if (current_session() == 0) return "error no session (run matter pase first)";
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, attribute);
  long number = 0;
  if (text == "null") {
    w.put_null(3);
  } else if (text == "true" || text == "false") {
    w.put_bool(3, text == "true");
  } else if (text.rfind("s:", 0) == 0) {
    // The prefix lets words with a meaning of their own be sent as text: s:null writes the four
    // letters.
    w.put_text(3, text.substr(2));
  } else if (board::parse_long(text, &number) && number >= 0) {
    w.put(3, static_cast<uint64_t>(number));
  } else {
    // Negative numbers end here as well, as numbers are written in the unsigned form.
    return "error value: a number, true, false, null or s:TEXT";
  }
  w.end();
  Answer a;
  std::string error;
  if (!exchange(kWriteRequest, current_session(), w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kWriteResponse) return "error unexpected answer";
  const uint64_t status = field(a.body, 0);
  return status == 0 ? "ok write" : "error status " + status_hex(status);
}

bool number(const std::string& s, uint64_t max, uint64_t* out) {
  long v = 0;
  // The sign is tested before the cast, which would turn -1 into a huge value. On failure *out is
  // untouched.
  if (!board::parse_long(s, &v) || v < 0 || static_cast<unsigned long>(v) > max) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

}  // namespace

// Returns the first match if a tag occurs twice, and null if it does not occur. The pointer leads
// into this value's own members, so it is good for as long as they are neither changed nor
// destroyed.
const Value* Value::member(uint8_t t) const {
  for (const Value& m : members) {
    if (m.tag == t) return &m;
  }
  return nullptr;
}

// Renders a value on one line, nested ones included: a structure as {0:5,1:"a"}, an array or list
// as [1,2]. Text is not escaped.
std::string Value::describe() const {
  switch (kind) {
    case Kind::Unsigned:
      return std::to_string(u);
    case Kind::Signed:
      return std::to_string(i);
    case Kind::Bool:
      return b ? "true" : "false";
    case Kind::Null:
      return "null";
    case Kind::Text:
      return "\"" + text + "\"";
    case Kind::Bytes: {
      std::string out = "0x";
      // Two hex digits and the terminating zero.
      char h[3];
      for (uint8_t c : bytes) {
        snprintf(h, sizeof h, "%02x", c);
        out += h;
      }
      return out;
    }
    case Kind::Structure:
    case Kind::Array:
    case Kind::List: {
      std::string out = kind == Kind::Structure ? "{" : "[";
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",";
        // Tags are printed inside structures, where they name the member; 0xFF stands for an
        // element without one.
        if (kind == Kind::Structure && members[i].tag != 0xFF) out += std::to_string(members[i].tag) + ":";
        out += members[i].describe();
      }
      return out + (kind == Kind::Structure ? "}" : "]");
    }
    case Kind::None:
      break;
  }
  return "?";
}

// Writes the head of an element. Tag 1 with type 0x10 becomes 30 01: 0x20 announces a one-byte
// tag. As 0xFF means untagged, it cannot be used as a tag itself.
void TlvWriter::control(uint8_t tag, uint8_t type) {
  if (tag == 0xFF) {
    out_.push_back(type);
  } else {
    out_.push_back(static_cast<uint8_t>(0x20 | type));
    out_.push_back(tag);
  }
}
// Each start needs its own end(); nothing here counts them.
TlvWriter& TlvWriter::start(uint8_t tag, uint8_t type) {
  control(tag, type);
  return *this;
}
TlvWriter& TlvWriter::end() {
  out_.push_back(0x18);
  return *this;
}
TlvWriter& TlvWriter::put(uint8_t tag, uint64_t v) {
  // Picks the narrowest of 1, 2, 4 and 8 bytes. 0x4242 under tag 2 has size 1, so type 0x05, and
  // goes out as 25 02 42 42.
  const int size = v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFF ? 2 : 3;
  control(tag, static_cast<uint8_t>(0x04 + size));
  for (int i = 0; i < (1 << size); ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
TlvWriter& TlvWriter::put_bool(uint8_t tag, bool v) {
  control(tag, v ? 0x09 : 0x08);
  return *this;
}
TlvWriter& TlvWriter::put_null(uint8_t tag) {
  control(tag, 0x14);
  return *this;
}
TlvWriter& TlvWriter::put_text(uint8_t tag, const std::string& text) {
  control(tag, 0x0C);
  out_.push_back(static_cast<uint8_t>(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
  return *this;
}
TlvWriter& TlvWriter::put_bytes(uint8_t tag, const Bytes& bytes) {
  // Type 0x10 announces a one-byte length, enough for the 32-byte and 65-byte values that pase()
  // sends.
  control(tag, 0x10);
  out_.push_back(static_cast<uint8_t>(bytes.size()));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::optional<Value> parse_tlv(const Bytes& data, size_t offset) {
  Value v;
  size_t pos = offset;
  // The element has to end exactly where the data does; bytes left over make the message
  // malformed.
  if (!parse_element(data, pos, v, 0) || pos != data.size()) return std::nullopt;
  return v;
}

// Stretches the passcode with PBKDF2 and cuts the result into the two scalars the prover needs.
// The passcode goes in as four little-endian bytes: 20202021 is 0x01344225, so 25 42 34 01.
std::optional<ProverSecrets> derive_prover_secrets(uint32_t passcode, const Bytes& salt, uint32_t iterations) {
  const uint8_t pin[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                          static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
  // Two halves of 40 bytes. The 8 bytes beyond the size of the group order keep the reduction
  // modulo N from favouring small values noticeably.
  uint8_t ws[80];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // The 1 sets the context up for HMAC, which PBKDF2 is built on here.
  bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
            mbedtls_pkcs5_pbkdf2_hmac(&md, pin, sizeof pin, salt.data(), salt.size(), iterations, sizeof ws, ws) == 0;
  mbedtls_md_free(&md);
  Curve curve;
  Mpi t, w0, w1;
  ProverSecrets out{Bytes(32), Bytes(32)};
  // Starting from the earlier result skips the arithmetic when the derivation failed. The writes
  // pad each scalar to 32 bytes, the length Prover::begin() reads.
  ok = ok && mbedtls_mpi_read_binary(&t.v, ws, 40) == 0 && mbedtls_mpi_mod_mpi(&w0.v, &t.v, &curve.grp.N) == 0 &&
       mbedtls_mpi_read_binary(&t.v, ws + 40, 40) == 0 && mbedtls_mpi_mod_mpi(&w1.v, &t.v, &curve.grp.N) == 0 &&
       mbedtls_mpi_write_binary(&w0.v, out.w0.data(), 32) == 0 && mbedtls_mpi_write_binary(&w1.v, out.w1.data(), 32) == 0;
  memset(ws, 0, sizeof ws);
  if (!ok) return std::nullopt;
  return out;
}

const char* usage() {
  return "matter pase PASSCODE | matter arm [SECONDS] | matter expire | matter complete | "
         "matter connect FABRIC_ID | matter remove-fabric INDEX | matter on|off|toggle | matter identify SECONDS | "
         "matter read EP CLUSTER ATTR | matter read-event EP CLUSTER EVENT [MIN] | matter write EP CLUSTER ATTR VALUE | "
         "matter session?";
}

// Runs one command and returns its answer as a line of text. w[0] is not looked at and w[1] is the
// verb. Each branch tests the word count before it reads a word, and most also parse their numbers
// in the condition, so a malformed command tends to fall through to the usage line at the end.
std::string run_word(const std::vector<std::string>& w) {
  // Entered before the first allocation, so that what the command allocates is the simulation's
  // and not the firmware heap's.
  sim::HostScope host;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (w.size() < 2) return std::string("error usage: ") + usage();
  if (!sim::matter_net::device_listening()) return "error the device's Matter server is not running";
  const std::string& verb = w[1];
  uint64_t a = 0, b = 0, c = 0;
  Value r;
  if (verb == "pase" && w.size() == 3 && number(w[2], 99999999, &a)) return pase(static_cast<uint32_t>(a));
  if (verb == "arm" && w.size() <= 3) {
    // Zero is refused because it would end the fail-safe and not arm it; `expire` is the word for
    // that. Without a number, 60 seconds are used.
    if (w.size() == 3 && (!number(w[2], 0xFFFF, &a) || a == 0)) return "error arm takes 1 to 65535 seconds";
    return arm(w.size() == 3 ? a : 60);
  }
  if (verb == "expire" && w.size() == 2) {
    std::string e = arm(0);
    return e.rfind("ok", 0) == 0 ? "ok expire" : e;
  }
  if (verb == "complete" && w.size() == 2) return complete();
  // The limit is the largest value of a 64-bit long, the type the number is parsed into.
  if (verb == "connect" && w.size() == 3 && number(w[2], UINT64_MAX >> 1, &a)) return connect(a);
  if (verb == "remove-fabric" && w.size() == 3 && number(w[2], 254, &a)) {
    std::string e = invoke(0, kOperationalCredentials, 0x0A, {{0, a}}, &r);
    if (!e.empty()) return e;
    // An empty e means that the command was carried out; the credentials cluster still gives its
    // own verdict in field 0.
    if (field(r, 0) != 0) return "error remove-fabric: status " + std::to_string(field(r, 0));
    return "ok remove-fabric " + std::to_string(a);
  }
  if ((verb == "on" || verb == "off" || verb == "toggle") && w.size() == 2) {
    // The command numbers are 0 for off, 1 for on and 2 for toggle.
    const uint32_t command = verb == "off" ? 0 : verb == "on" ? 1 : 2;
    std::string e = invoke(1, 0x0006, command, {}, &r);
    return e.empty() ? "ok " + verb : e;
  }
  if (verb == "identify" && w.size() == 3 && number(w[2], 0xFFFF, &a)) {
    std::string e = invoke(1, 0x0003, 0, {{0, a}}, &r);
    return e.empty() ? "ok identify " + std::to_string(a) : e;
  }
  if (verb == "read" && w.size() == 5 && number(w[2], 0xFFFF, &a) && number(w[3], 0xFFFFFFFF, &b) &&
      number(w[4], 0xFFFFFFFF, &c)) {
    return read_attribute(a, b, c);
  }
  if (verb == "read-event" && (w.size() == 5 || w.size() == 6) && number(w[2], 0xFFFF, &a) &&
      number(w[3], 0xFFFFFFFF, &b) && number(w[4], 0xFFFFFFFF, &c)) {
    // Without a fifth argument the events are read from number 0.
    uint64_t min = 0;
    if (w.size() == 6 && !number(w[5], UINT64_MAX >> 1, &min)) return std::string("error usage: ") + usage();
    return read_events(a, b, c, min);
  }
  if (verb == "write" && w.size() == 6 && number(w[2], 0xFFFF, &a) && number(w[3], 0xFFFFFFFF, &b) &&
      number(w[4], 0xFFFFFFFF, &c)) {
    return write_attribute(a, b, c, w[5]);
  }
  if (verb == "session?" && w.size() == 2) {
    // Tested in the same order as in current_session(), so the line names the session the next
    // command will use.
    if (g_state.operational_session != 0) {
      return "matter session operational=" + std::to_string(g_state.operational_session) +
             " fabric-id=" + std::to_string(g_state.operational_fabric);
    }
    if (g_state.pase_session != 0) return "matter session pase=" + std::to_string(g_state.pase_session);
    return "matter session none";
  }
  // Reached by an unknown verb as well as by a known one with the wrong number of words or a
  // number out of range.
  return std::string("error usage: ") + usage();
}

}  // namespace matter_controller
