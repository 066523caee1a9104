// The crypto engine and TRNG calls: each is one command to the network
// processor, which computes it. A request carries the SDK's own codes; the
// output is copied to the caller's buffer when the call succeeded.
#include <algorithm>
#include <cstring>

#include "sl_si91x_crypto.h"
#include "sl_si91x_host.h"
#include "sl_si91x_trng.h"
#include "sim/nwp_calls.h"

namespace {

// Packs each crypto or random-number request into an argument list, sends it and unpacks the reply
// into the caller's memory. The order of the packed fields is the contract with the processor, so
// a change here needs the same change on the side that reads them. Two helpers carry the shared
// work: one lays out a key, the other sends and copies a reply that is plain output. ECDSA and key
// wrapping unpack their own replies, because they also write a length back into the caller's
// config. Log texts hold modes, lengths and the kind of key, not key bytes.
const char* key_type_name(uint32_t type) { return type == SL_SI91X_WRAPPED_KEY ? "wrapped" : "plain"; }

// A key as a request carries it: the wrapped flag, `size` bytes at `bytes`
// (null: none), the wrap IV.
void put_key(sim::nwp::Args& args, uint32_t key_type, const void* bytes, size_t size, const uint8_t* wrap_iv) {
  // The wrap IV is sent for a plain key as well, so both kinds share one layout and wrap_iv must
  // be readable in either case.
  args.put<uint8_t>(key_type == SL_SI91X_WRAPPED_KEY).optional_bytes(bytes, size).bytes(wrap_iv, SL_SI91X_IV_SIZE);
}

// Sends a call whose reply is its output, and copies that to `output`.
sl_status_t send_for_output(const char* call, std::string params, sim::nwp::Args args, uint8_t* output, size_t room) {
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(call, std::move(params), std::move(args), &reply);
  sim::nwp::Reader read(reply);
  // Copies the smaller of the reply's run and room. A caller passing SIZE_MAX lets the reply alone
  // set the length, so its buffer must hold the full result. On failure output is untouched.
  if (status == SL_STATUS_OK) (void)sli_si91x::copy_run(read, output, room);
  return status;
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  const sl_si91x_aes_config_t* c = config;
  const sl_si91x_aes_key_config_t& k = c->key_config;
  const bool wrapped = k.key_type == SL_SI91X_WRAPPED_KEY;
  sim::nwp::Args args;
  // Anything other than the decrypt code counts as encrypt. The key size goes out as the caller
  // gave it, apart from the number of key bytes that follow.
  args.put(c->aes_mode).put<uint8_t>(c->encrypt_decrypt != SL_SI91X_AES_DECRYPT).put(k.key_size);
  // A wrapped key is sent as 16 bytes when its size is 16 and as 32 otherwise, so size 24 sends
  // 32. A plain key is sent at its own size, capped at the buffer in the config.
  put_key(args, k.key_type, k.key_buffer,
          wrapped ? (k.key_size == 16 ? 16u : 32u) : std::min<size_t>(k.key_size, sizeof k.key_buffer), k.wrap_iv);
  args.optional_bytes(c->iv, SL_SI91X_IV_SIZE).optional_bytes(c->msg, c->msg_length);
  // The message length is the limit on output, so a buffer as long as the message is enough.
  return send_for_output(sim::nwp::call::sl_si91x_aes,
                         sli_si91x::fmt("mode=%u %s length=%u key_size=%u key=%s", (unsigned)c->aes_mode,
                                        c->encrypt_decrypt == SL_SI91X_AES_DECRYPT ? "decrypt" : "encrypt",
                                        (unsigned)c->msg_length, (unsigned)k.key_size, key_type_name(k.key_type)),
                         std::move(args), output, c->msg_length);
}

// Signing writes the DER signature and its length; verifying writes a reply
// whose first byte says whether the signature holds.
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  sl_si91x_ecdsa_config_t* c = config;
  // Any operation other than signing is handled as a verify.
  const bool sign = c->ecdsa_operation == SL_SI91X_ECDSA_GENERATE_SIGN;
  sim::nwp::Args args;
  // This head is common to both operations; its first byte tells the reader which of the two tails
  // follows.
  args.put<uint8_t>(sign).put(c->curve_id).put(c->sha_mode).optional_bytes(c->msg, c->msg_length);
  if (sign) {
    const bool wrapped = c->key_config.key_type == SL_SI91X_WRAPPED_KEY;
    args.put<uint8_t>(c->msg_is_digest != 0);
    // A wrapped private key is sent as 32 bytes whatever private_key_length says; a plain one uses
    // that length.
    put_key(args, c->key_config.key_type, c->private_key, wrapped ? 32u : c->private_key_length, c->key_config.wrap_iv);
  } else {
    args.optional_bytes(c->public_key, c->public_key_length).optional_bytes(c->signature, c->signature_length);
  }
  sim::nwp::HostBytes reply;
  const sl_status_t status =
      sli_si91x::send(sim::nwp::call::sl_si91x_ecdsa,
                      sli_si91x::fmt("%s curve=%u sha=%u length=%u key=%s%s", sign ? "sign" : "verify",
                                     (unsigned)c->curve_id, (unsigned)c->sha_mode, (unsigned)c->msg_length,
                                     key_type_name(c->key_config.key_type), sign && c->msg_is_digest ? " digest" : ""),
                      std::move(args), &reply);
  // An empty reply means the call's work did not run, even if the status is good. Returning here
  // keeps the code from reading fields that are not there, and leaves output and signature_length
  // as they were.
  if (status != SL_STATUS_OK || reply.empty()) return status;
  sim::nwp::Reader read(reply);
  if (sign) {
    const sim::nwp::Reader::Run signature = read.bytes();
    // The signature's size comes from the reply and no limit is applied, so output must have room
    // for the longest signature of the curve.
    memcpy(output, signature.data, signature.size);
    c->signature_length = static_cast<uint8_t>(signature.size);
  } else {
    // Output must hold the full verify reply; clearing it gives the bytes after the first a known
    // value. The returned status is that of the command, so a caller has to look at output[0] for
    // the verdict.
    memset(output, 0, SL_SI91X_ECDSA_VERIFY_REPLY_SIZE);
    output[0] = read.get<uint8_t>();
  }
  return status;
}

sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  const sl_si91x_hmac_config_t* c = config;
  const sl_si91x_hmac_key_config_t& k = c->key_config;
  sim::nwp::Args args;
  args.put(c->hmac_mode);
  // Unlike AES, the key goes out at key_size for both kinds, without a cap, so the key must really
  // have that many bytes.
  put_key(args, k.key_type, k.key, k.key_size, k.wrap_iv);
  args.optional_bytes(c->msg, c->msg_length);
  return send_for_output(sim::nwp::call::sl_si91x_hmac,
                         sli_si91x::fmt("mode=%u length=%u key_size=%u key=%s", (unsigned)c->hmac_mode,
                                        (unsigned)c->msg_length, (unsigned)k.key_size, key_type_name(k.key_type)),
                         std::move(args), output, SIZE_MAX);
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
  // A null message is refused even when msg_length is zero; hashing an empty message needs a
  // non-null pointer.
  if (msg == nullptr || digest == nullptr) return SL_STATUS_NULL_POINTER;
  sim::nwp::Args args;
  args.put(sha_mode).optional_bytes(msg, msg_length);
  // The digest's length follows from the mode and is not checked here, so digest must be large
  // enough for the chosen one.
  return send_for_output(sim::nwp::call::sl_si91x_sha,
                         sli_si91x::fmt("mode=%u length=%u", (unsigned)sha_mode, (unsigned)msg_length), std::move(args),
                         digest, SIZE_MAX);
}

// The wrapped key goes to `output`; with padding, key_size becomes its
// padded length.
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  sl_si91x_wrap_config_t* c = config;
  sim::nwp::Args args;
  args.put<uint8_t>(c->padding != 0).put(c->hmac_sha_mode).put(c->key_size);
  // Only the bytes are capped at the config's buffer; the key_size packed before them is the
  // caller's figure.
  args.bytes(c->key_buffer, std::min<size_t>(c->key_size, sizeof c->key_buffer)).bytes(c->wrap_iv, SL_SI91X_IV_SIZE);
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(sim::nwp::call::sl_si91x_wrap,
                                             sli_si91x::fmt("key_size=%u padding=%u hmac_sha=%u", (unsigned)c->key_size,
                                                            (unsigned)c->padding, (unsigned)c->hmac_sha_mode),
                                             std::move(args), &reply);
  if (status != SL_STATUS_OK || reply.empty()) return status;
  sim::nwp::Reader read(reply);
  // The reply holds the size first and the key bytes after it, so the two reads must stay in this
  // order.
  const uint32_t size = read.get<uint32_t>();
  (void)sli_si91x::copy_run(read, output, SIZE_MAX);
  // Overwrites the caller's input, so a config used for another wrap needs its key_size set again.
  c->key_size = size;
  return status;
}

sl_status_t sl_si91x_trng_entropy(void) {
  return sli_si91x::send(sim::nwp::call::sl_si91x_trng_entropy, std::string());
}

sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
  if (trng_key == nullptr) return SL_STATUS_NULL_POINTER;
  sim::nwp::Args args;
  // key_length counts 32-bit words, not bytes: 4 words send 16 bytes. The count is widened to 32
  // bits for the request.
  args.put<uint32_t>(key_length).bytes(trng_key, key_length * sizeof(uint32_t));
  return sli_si91x::send(sim::nwp::call::sl_si91x_trng_program_key, sli_si91x::fmt("words=%u", (unsigned)key_length),
                         std::move(args));
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
  if (random_number == nullptr) return SL_STATUS_NULL_POINTER;
  sim::nwp::Args args;
  args.put<uint32_t>(length);
  // Passing length as the limit keeps a longer reply from running past the caller's buffer.
  return send_for_output(sim::nwp::call::sl_si91x_trng_get_random_num, sli_si91x::fmt("length=%u", (unsigned)length),
                         std::move(args), random_number, length);
}

}  // extern "C"
