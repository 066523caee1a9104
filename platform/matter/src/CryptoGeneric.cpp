// The stack's generic crypto: DER and raw ECDSA signatures, the certificate
// signing request, and the SPAKE2+ protocol over the platform's arithmetic.
#include <string.h>

#include <vector>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace Crypto {
namespace {

// Reads one DER element of `tag` at `pos`; its content goes to [*start, *start + *len).
bool ReadDer(const uint8_t* d, size_t size, size_t& pos, uint8_t tag, size_t* start, size_t* len) {
  // Two bytes, tag and length, are the least an element can have. On failure pos stays where it
  // was.
  if (pos + 2 > size || d[pos] != tag) return false;
  size_t l = d[pos + 1];
  size_t at = pos + 2;
  // With the top bit set, the low seven bits give the number of length bytes, here one or two: 82
  // 01 2C means 300 bytes of content.
  if (l & 0x80) {
    const size_t n = l & 0x7F;
    if (n == 0 || n > 2 || at + n > size) return false;
    l = 0;
    for (size_t i = 0; i < n; ++i) l = (l << 8) | d[at + i];
    at += n;
  }
  // Compared against what remains rather than by adding to at, so a large length cannot wrap
  // around.
  if (l > size - at) return false;
  *start = at;
  *len = l;
  // Leaves pos behind the element, ready for the next one at the same level.
  pos = at + l;
  return true;
}

// DER writer over a byte vector (content first, wrapped afterwards).
void PutLength(std::vector<uint8_t>& out, size_t len) {
  // Picks the shortest form: 100 becomes 64, 200 becomes 81 C8, and 300 becomes 82 01 2C. Two
  // length bytes are the most written here, so content must stay below 65536 bytes.
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
  }
}

// Lengths precede content in DER, so nested structures are built from the inside out, each call
// wrapping finished bytes.
std::vector<uint8_t> Der(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  PutLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes a big-endian number as a DER INTEGER; needs at least one byte.
std::vector<uint8_t> DerUnsigned(const uint8_t* be, size_t len) {
  size_t skip = 0;
  while (skip + 1 < len && be[skip] == 0) ++skip;
  std::vector<uint8_t> v;
  // DER integers are signed, so a leading byte of 0x80 or more needs a zero in front to stay
  // positive: 80 is written as 02 02 00 80.
  if (be[skip] & 0x80) v.push_back(0);
  v.insert(v.end(), be + skip, be + len);
  return Der(0x02, v);
}

// These identifiers already include their tag and length, so they are joined in as they are and
// not passed through Der.
const std::vector<uint8_t> kOidEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const std::vector<uint8_t> kOidPrime256v1 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const std::vector<uint8_t> kOidEcdsaSha256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const std::vector<uint8_t> kOidOrganization = {0x06, 0x03, 0x55, 0x04, 0x0A};

// The SPAKE2+ constants M and N of P-256, uncompressed.
constexpr uint8_t kSpake2pM[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
constexpr uint8_t kSpake2pN[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};
constexpr char kInfoConfirmationKeys[] = "ConfirmationKeys";

}  // namespace

// Turns SEQUENCE { r, s } into r and s side by side, each padded to fe_length. The output is
// written only after all checks, so it is unchanged on failure. The sequence must fill the input
// exactly.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig) {
  if (fe_length == 0 || out_raw_sig.size() < 2 * fe_length) return CHIP_ERROR_BUFFER_TOO_SMALL;
  const uint8_t* d = asn1_sig.data();
  size_t pos = 0, seq = 0, seq_len = 0;
  if (d == nullptr || !ReadDer(d, asn1_sig.size(), pos, 0x30, &seq, &seq_len) || pos != asn1_sig.size()) {
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  uint8_t raw[2 * kMAX_FE_Length] = {};
  if (fe_length > kMAX_FE_Length) return CHIP_ERROR_INVALID_ARGUMENT;
  size_t inner = seq;
  for (int i = 0; i < 2; ++i) {
    size_t start = 0, len = 0;
    if (!ReadDer(d, seq + seq_len, inner, 0x02, &start, &len) || len == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    // Drops the sign byte and other leading zeros but keeps one byte, so the number 0 survives.
    while (len > 1 && d[start] == 0) {
      ++start;
      --len;
    }
    if (len > fe_length) return CHIP_ERROR_INVALID_ARGUMENT;
    // Aligns each number to the right in its zeroed half: with fe_length 32, a 31-byte s starts at
    // 32 + 1 = 33.
    memcpy(raw + i * fe_length + (fe_length - len), d + start, len);
  }
  // Anything left in the sequence after the two integers is an error.
  if (inner != seq + seq_len) return CHIP_ERROR_INVALID_ARGUMENT;
  memcpy(out_raw_sig.data(), raw, 2 * fe_length);
  out_raw_sig.reduce_size(2 * fe_length);
  return CHIP_NO_ERROR;
}

// Builds the request body, signs exactly those bytes and wraps both with the algorithm. The body
// must go into the result unchanged, or the signature no longer matches.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span) {
  if (keypair == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  const P256PublicKey& pub = keypair->Pubkey();
  // A BIT STRING begins with its count of unused bits, 0 here; the signature below gets the same
  // leading byte.
  std::vector<uint8_t> key_bits{0x00};
  key_bits.insert(key_bits.end(), pub.ConstBytes(), pub.ConstBytes() + pub.Length());
  // Comes to 16 bytes: the name takes 5 and its identifier 5, and three wrappers add two each,
  // giving 30 0E 31 0C 30 0A and then the content.
  const std::vector<uint8_t> subject =
      Der(0x30, Der(0x31, Der(0x30, Cat({kOidOrganization, Der(0x0C, {'C', 'S', 'R'})}))));
  const std::vector<uint8_t> spki =
      Der(0x30, Cat({Der(0x30, Cat({kOidEcPublicKey, kOidPrime256v1})), Der(0x03, key_bits)}));
  // Version 0, subject, key and an empty attribute set, in the order the request format fixes.
  const std::vector<uint8_t> info = Der(0x30, Cat({Der(0x02, {0x00}), subject, spki, Der(0xA0, {})}));
  P256ECDSASignature signature;
  ReturnErrorOnFailure(keypair->ECDSA_sign_msg(info.data(), info.size(), signature));
  std::vector<uint8_t> sig_bits{0x00};
  // The keypair returns r and s as 32 raw bytes each, while the request carries them as DER
  // integers.
  const std::vector<uint8_t> sig_der =
      Der(0x30, Cat({DerUnsigned(signature.ConstBytes(), 32), DerUnsigned(signature.ConstBytes() + 32, 32)}));
  sig_bits.insert(sig_bits.end(), sig_der.begin(), sig_der.end());
  const std::vector<uint8_t> csr = Der(0x30, Cat({info, Der(0x30, kOidEcdsaSha256), Der(0x03, sig_bits)}));
  return CopySpanToMutableSpan(ByteSpan(csr.data(), csr.size()), csr_span);
}

// ---- SPAKE2+

Spake2p::Spake2p(size_t fe_size_, size_t point_size_, size_t hash_size_)
    : fe_size(fe_size_), hash_size(hash_size_), point_size(point_size_) {
  memset(Kcab, 0, sizeof Kcab);
  memset(Kae, 0, sizeof Kae);
  Kca = Kcab;
  Kcb = Kcab + hash_size / 2;
  Ka = Kae;
  Ke = Kae + hash_size / 2;
}

// Feeds one transcript item, preceded by its length as eight bytes, low byte first: 65 becomes 41
// and seven zeros. The prefix keeps neighbouring items from running together, and an empty item
// still contributes its zero length.
CHIP_ERROR Spake2p::InternalHash(const uint8_t* in, size_t in_len) {
  uint8_t len[8];
  for (size_t i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(static_cast<uint64_t>(in_len) >> (8 * i));
  ReturnErrorOnFailure(Hash(len, sizeof len));
  if (in_len != 0) ReturnErrorOnFailure(Hash(in, in_len));
  return CHIP_NO_ERROR;
}

// Starts a new exchange, clearing whatever an earlier one left. The context is the first
// transcript item, and both sides must pass the same one or their keys differ.
CHIP_ERROR Spake2p::Init(const uint8_t* context, size_t context_len) {
  if (state != CHIP_SPAKE2P_STATE::PREINIT) Clear();
  ReturnErrorOnFailure(InitInternal());
  ReturnErrorOnFailure(PointLoad(kSpake2pM, sizeof kSpake2pM, M));
  ReturnErrorOnFailure(PointLoad(kSpake2pN, sizeof kSpake2pN, N));
  ReturnErrorOnFailure(InternalHash(context, context_len));
  state = CHIP_SPAKE2P_STATE::INIT;
  return CHIP_NO_ERROR;
}

// M always goes before N, whichever role is running, because both sides must hash the same
// sequence.
CHIP_ERROR Spake2p::WriteMN() {
  ReturnErrorOnFailure(InternalHash(kSpake2pM, sizeof kSpake2pM));
  return InternalHash(kSpake2pN, sizeof kSpake2pN);
}

CHIP_ERROR Spake2p::BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                  size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                                  size_t Lin_len) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INTERNAL);
  // The transcript names the prover first and the verifier second. Here the peer is the prover, so
  // its identity goes in before our own; BeginProver has the opposite order for the same result.
  ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
  ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
  ReturnErrorOnFailure(WriteMN());
  ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
  // The verifier holds the point L in place of the scalar w1 that the prover loads.
  ReturnErrorOnFailure(PointLoad(Lin, Lin_len, L));
  role = CHIP_SPAKE2P_ROLE::VERIFIER;
  state = CHIP_SPAKE2P_STATE::STARTED;
  return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                                size_t w1in_len) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INTERNAL);
  ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
  ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
  ReturnErrorOnFailure(WriteMN());
  ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
  ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1));
  role = CHIP_SPAKE2P_ROLE::PROVER;
  state = CHIP_SPAKE2P_STATE::STARTED;
  return CHIP_NO_ERROR;
}

// Produces our share, xy * G + w0 * M for the prover and with N for the verifier. On entry out_len
// is the room in out, afterwards the bytes written.
CHIP_ERROR Spake2p::ComputeRoundOne(const uint8_t*, size_t, uint8_t* out, size_t* out_len) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::STARTED, CHIP_ERROR_INTERNAL);
  VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= point_size, CHIP_ERROR_BUFFER_TOO_SMALL);
  void* share = role == CHIP_SPAKE2P_ROLE::PROVER ? X : Y;
  void* mn = role == CHIP_SPAKE2P_ROLE::PROVER ? M : N;
  // The random scalar must be kept until round two, which needs it again to derive Z and V.
  ReturnErrorOnFailure(FEGenerate(xy));
  ReturnErrorOnFailure(PointAddMul(share, G, xy, mn, w0));
  ReturnErrorOnFailure(PointWrite(share, out, point_size));
  *out_len = point_size;
  state = CHIP_SPAKE2P_STATE::R1;
  return CHIP_NO_ERROR;
}

// Takes the peer's share, completes the transcript, derives the keys and writes our confirmation.
// Both sides reach the same Z and V only if their w0 and w1 belong together; a mismatch shows up
// later, in KeyConfirm.
CHIP_ERROR Spake2p::ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R1, CHIP_ERROR_INTERNAL);
  VerifyOrReturnError(in != nullptr && in_len == point_size, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= hash_size, CHIP_ERROR_BUFFER_TOO_SMALL);
  const bool prover = role == CHIP_SPAKE2P_ROLE::PROVER;
  void* peer = prover ? Y : X;
  ReturnErrorOnFailure(PointLoad(in, in_len, peer));
  // Must come before the peer's point is combined with the secret scalars, whose results mean
  // nothing for a point off the curve.
  ReturnErrorOnFailure(PointIsValid(peer));

  uint8_t point[kMAX_Point_Length];
  // X before Y in both roles, so that the two transcripts match.
  ReturnErrorOnFailure(PointWrite(X, point, point_size));
  ReturnErrorOnFailure(InternalHash(point, point_size));
  ReturnErrorOnFailure(PointWrite(Y, point, point_size));
  ReturnErrorOnFailure(InternalHash(point, point_size));

  // Z = xy * (peer - w0 * NM) and V, with -NM held in V until it is computed.
  ReturnErrorOnFailure(PointWrite(prover ? N : M, point, point_size));
  // Copies the constant through its byte form, so that negating V leaves M and N themselves
  // intact.
  ReturnErrorOnFailure(PointLoad(point, point_size, V));
  ReturnErrorOnFailure(PointInvert(V));
  ReturnErrorOnFailure(FEMul(tempbn, xy, w0));
  // Multiplied out, this is xy * peer + (xy * w0) * -NM, which removes the w0 part of the peer's
  // share and leaves the product of both random scalars times G.
  ReturnErrorOnFailure(PointAddMul(Z, peer, xy, V, tempbn));
  ReturnErrorOnFailure(PointCofactorMul(Z));
  if (prover) {
    // The prover gets V as w1 times the unmasked share, the verifier as xy * L. They agree when L
    // is w1 * G. The prover still reads the negated constant from V here, so Z has to be computed
    // earlier.
    ReturnErrorOnFailure(FEMul(tempbn, w1, w0));
    ReturnErrorOnFailure(PointAddMul(V, peer, w1, V, tempbn));
  } else {
    ReturnErrorOnFailure(PointMul(V, L, xy));
  }
  ReturnErrorOnFailure(PointCofactorMul(V));

  ReturnErrorOnFailure(PointWrite(Z, point, point_size));
  ReturnErrorOnFailure(InternalHash(point, point_size));
  ReturnErrorOnFailure(PointWrite(V, point, point_size));
  ReturnErrorOnFailure(InternalHash(point, point_size));
  uint8_t fe[kMAX_FE_Length];
  ReturnErrorOnFailure(FEWrite(w0, fe, fe_size));
  ReturnErrorOnFailure(InternalHash(fe, fe_size));
  // w0 is secret and its copy is needed only for the hash, so it is wiped from the stack.
  ClearSecretData(fe, sizeof fe);

  // Closes the transcript, so every item must have been hashed by now.
  ReturnErrorOnFailure(GenerateKeys());
  // Our confirmation covers the peer's share.
  ReturnErrorOnFailure(PointWrite(peer, point, point_size));
  MutableByteSpan mac(out, *out_len);
  // Each role signs with its own key, Kca for the prover and Kcb for the verifier, and KeyConfirm
  // checks with the other one.
  ReturnErrorOnFailure(Mac(prover ? Kca : Kcb, hash_size / 2, point, point_size, mac));
  *out_len = mac.size();
  state = CHIP_SPAKE2P_STATE::R2;
  return CHIP_NO_ERROR;
}

// The transcript hash fills Kae, whose first half Ka is expanded into the two confirmation keys
// and whose second half Ke becomes the session secret.
CHIP_ERROR Spake2p::GenerateKeys() {
  MutableByteSpan kae(Kae, sizeof Kae);
  ReturnErrorOnFailure(HashFinalize(kae));
  // The label goes in without its terminating zero; including it would yield keys the peer does
  // not have.
  return KDF(Ka, hash_size / 2, nullptr, 0, reinterpret_cast<const uint8_t*>(kInfoConfirmationKeys),
             sizeof kInfoConfirmationKeys - 1, Kcab, hash_size);
}

CHIP_ERROR Spake2p::KeyConfirm(const uint8_t* in, size_t in_len) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R2, CHIP_ERROR_INTERNAL);
  const bool prover = role == CHIP_SPAKE2P_ROLE::PROVER;
  uint8_t point[kMAX_Point_Length];
  // The peer's confirmation covers the share we sent, so it is recomputed over our own point: X
  // for the prover, Y for the verifier.
  ReturnErrorOnFailure(PointWrite(prover ? X : Y, point, point_size));
  ReturnErrorOnFailure(MacVerify(prover ? Kcb : Kca, hash_size / 2, in, in_len, point, point_size));
  state = CHIP_SPAKE2P_STATE::KC;
  return CHIP_NO_ERROR;
}

// Hands out Ke only after the peer's confirmation has been verified; any earlier state is an
// error.
CHIP_ERROR Spake2p::GetKeys(SensitiveDataBuffer<kMAX_Hash_Length / 2>& out) {
  VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::KC, CHIP_ERROR_INTERNAL);
  memcpy(out.Bytes(), Ke, hash_size / 2);
  return out.SetLength(hash_size / 2);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Hash(const uint8_t* in, size_t in_len) {
  // The digest is opened by the first item, so callers need no separate start step.
  if (!mHashStarted) {
    ReturnErrorOnFailure(sha256_hash_ctx.Begin());
    mHashStarted = true;
  }
  return sha256_hash_ctx.AddData(ByteSpan(in, in_len));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::HashFinalize(MutableByteSpan& out_span) {
  VerifyOrReturnError(mHashStarted, CHIP_ERROR_INCORRECT_STATE);
  // Reset so that the next Hash call begins a new digest instead of adding to the finished one.
  mHashStarted = false;
  return sha256_hash_ctx.Finish(out_span);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                              size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out,
                                              size_t out_length) {
  HKDF_sha hkdf;
  return hkdf.HKDF_SHA256(secret, secret_length, salt, salt_length, info, info_length, out, out_length);
}

}  // namespace Crypto
}  // namespace chip
