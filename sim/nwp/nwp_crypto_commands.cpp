// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h).
//
// Requests carry the SDK's own codes (AES mode, SHA and HMAC modes, the
// ECDSA curve and digest); the engine answers an unknown one with
// kInvalidParameter. A reply holds the call's output only when it succeeded.
#include <cstring>
#include <vector>

#include "nwp_commands.h"
#include "sim/nwp.h"
#include "sim/nwp_calls.h"

namespace sim::nwp {
namespace {

// The ECDSA request's digest codes: SHA-256, SHA-384, SHA-512.
bool ecdsa_sha(uint32_t code, Sha* out) {
  switch (code) {
    case 1: *out = Sha::Sha256; return true;
    case 2: *out = Sha::Sha384; return true;
    case 3: *out = Sha::Sha512; return true;
    default: return false;
  }
}

// The ECDSA request's curve codes: secp224r1, secp256r1; 0 for another.
uint32_t ecdsa_curve_bits(uint32_t code) { return code == 1 ? 224 : code == 2 ? 256 : 0; }

// HMAC's codes are the engine's SHA-1 to SHA-512.
bool hmac_sha(uint32_t code, Sha* out) {
  if (code < static_cast<uint32_t>(Sha::Sha1) || code > static_cast<uint32_t>(Sha::Sha512)) return false;
  *out = static_cast<Sha>(code);
  return true;
}

// A key as a request carries it: a wrapped flag, the key's bytes, the wrap IV.
Key read_key(Reader& args) {
  Key key;
  key.wrapped = args.get<uint8_t>() != 0;
  const Reader::Run bytes = args.optional_bytes();
  key.bytes = bytes.data;
  key.size = static_cast<uint32_t>(bytes.size);
  key.wrap_iv = args.bytes().data;
  return key;
}

Status aes_call(Reader& args, Args& reply) {
  const auto mode = static_cast<AesMode>(args.get<uint32_t>());
  const bool encrypt = args.get<uint8_t>() != 0;
  const uint32_t key_size = args.get<uint32_t>();
  const Key key = read_key(args);
  const uint8_t* iv = args.optional_bytes().data;
  const Reader::Run in = args.optional_bytes();
  HostBytes out(in.size);
  const Status status = aes(mode, encrypt, key, key_size, iv, in.data, static_cast<uint32_t>(in.size),
                            out.empty() ? nullptr : out.data());
  if (status == kOk) reply.bytes(out.data(), out.size());
  return status;
}

// Signing replies the DER signature, verifying whether it holds (one byte).
Status ecdsa_call(Reader& args, Args& reply) {
  const bool sign = args.get<uint8_t>() != 0;
  const uint32_t curve = args.get<uint32_t>();
  const uint32_t sha_code = args.get<uint32_t>();
  const Reader::Run message = args.optional_bytes();
  Sha sha;
  if (!ecdsa_sha(sha_code, &sha)) return kInvalidParameter;
  const uint32_t bits = ecdsa_curve_bits(curve);
  if (bits == 0) return kInvalidParameter;
  if (sign) {
    const bool is_digest = args.get<uint8_t>() != 0;
    const Key key = read_key(args);
    uint8_t signature[72];
    uint32_t length = 0;
    const Status status = ecdsa_sign(bits, sha, key, bits / 8, message.data, static_cast<uint32_t>(message.size),
                                     is_digest, signature, &length);
    if (status == kOk) reply.bytes(signature, length);
    return status;
  }
  const Reader::Run public_key = args.optional_bytes();
  const Reader::Run signature = args.optional_bytes();
  bool valid = false;
  const Status status =
      ecdsa_verify(bits, sha, public_key.data, static_cast<uint32_t>(public_key.size), message.data,
                   static_cast<uint32_t>(message.size), signature.data, static_cast<uint32_t>(signature.size), &valid);
  if (status == kOk) reply.put<uint8_t>(valid ? 1 : 0);
  return status;
}

Status hmac_call(Reader& args, Args& reply) {
  const uint32_t mode = args.get<uint32_t>();
  const Key key = read_key(args);
  const Reader::Run message = args.optional_bytes();
  Sha sha;
  if (!hmac_sha(mode, &sha)) return kInvalidParameter;
  HostBytes out(sha_size(sha));
  const Status status = hmac(sha, key, message.data, static_cast<uint32_t>(message.size), out.data());
  if (status == kOk) reply.bytes(out.data(), out.size());
  return status;
}

Status sha_call(Reader& args, Args& reply) {
  const uint32_t mode = args.get<uint8_t>();
  const Reader::Run message = args.optional_bytes();
  if (mode < static_cast<uint32_t>(Sha::Sha1) || mode > static_cast<uint32_t>(Sha::Sha224)) return kInvalidParameter;
  const auto which = static_cast<Sha>(mode);
  HostBytes digest(sha_size(which));
  const Status status = sha(which, message.data, static_cast<uint32_t>(message.size), digest.data());
  if (status == kOk) reply.bytes(digest.data(), digest.size());
  return status;
}

// The reply: the key size the caller keeps, then the wrapped bytes.
Status wrap_call(Reader& args, Args& reply) {
  const bool padding = args.get<uint8_t>() != 0;
  const uint32_t hmac_code = args.get<uint32_t>();
  const uint32_t size = args.get<uint32_t>();
  const Reader::Run key = args.bytes();
  const uint8_t* wrap_iv = args.bytes().data;
  Sha sha = Sha::Sha256;
  if (padding && !hmac_sha(hmac_code, &sha)) return kInvalidParameter;
  // Never more than the padded length of the largest key a request carries.
  HostBytes out(kFlashMaxRequest + 128);
  uint32_t out_size = size;
  const Status status = wrap(key.data, size, padding, sha, wrap_iv, out.data(), &out_size);
  if (status != kOk) return status;
  const uint32_t wrapped = padding ? out_size : (out_size + 15u) / 16u * 16u;
  reply.put(out_size).bytes(out.data(), wrapped);
  return status;
}

}  // namespace

void install_crypto_commands() {
  handle(sim::nwp::call::sl_si91x_aes, aes_call);
  handle(sim::nwp::call::sl_si91x_ecdsa, ecdsa_call);
  handle(sim::nwp::call::sl_si91x_hmac, hmac_call);
  handle(sim::nwp::call::sl_si91x_sha, sha_call);
  handle(sim::nwp::call::sl_si91x_wrap, wrap_call);
  handle(sim::nwp::call::sl_si91x_trng_entropy, [](Reader&, Args&) { return trng_entropy(); });
  handle(sim::nwp::call::sl_si91x_trng_program_key, [](Reader& args, Args&) {
    const uint32_t words = args.get<uint32_t>();
    const Reader::Run bytes = args.bytes();
    std::vector<uint32_t, HostAllocator<uint32_t>> key(bytes.size / 4);
    if (!key.empty()) memcpy(key.data(), bytes.data, key.size() * 4);
    // The SDK never sends a missing key.
    static const uint32_t kNone = 0;
    return trng_program_key(key.empty() ? &kNone : key.data(), words);
  });
  handle(sim::nwp::call::sl_si91x_trng_get_random_num, [](Reader& args, Args& reply) {
    const uint32_t length = args.get<uint32_t>();
    HostBytes out(length);
    const Status status = trng_get_random(out.empty() ? nullptr : out.data(), length);
    if (status == kOk) reply.bytes(out.data(), out.size());
    return status;
  });
}

}  // namespace sim::nwp
