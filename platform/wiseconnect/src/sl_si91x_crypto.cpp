// The crypto engine and TRNG calls: each is one command to the network
// processor, which computes it.
#include <cstring>

#include "sl_si91x_crypto.h"
#include "sl_si91x_host.h"
#include "sl_si91x_trng.h"

namespace {

using sim::nwp::Sha;

const char* key_type_name(uint32_t type) { return type == SL_SI91X_WRAPPED_KEY ? "wrapped" : "plain"; }

bool ecdsa_sha(uint32_t mode, Sha* out) {
  switch (mode) {
    case SL_SI91X_ECDSA_SHA_256: *out = Sha::Sha256; return true;
    case SL_SI91X_ECDSA_SHA_384: *out = Sha::Sha384; return true;
    case SL_SI91X_ECDSA_SHA_512: *out = Sha::Sha512; return true;
    default: return false;
  }
}

bool hmac_sha(uint32_t mode, Sha* out) {
  if (mode < SL_SI91X_HMAC_SHA_1 || mode > SL_SI91X_HMAC_SHA_512) return false;
  *out = static_cast<Sha>(mode);
  return true;
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  const sl_si91x_aes_config_t* c = config;
  return sli_si91x::run(
      "sl_si91x_aes",
      sli_si91x::fmt("mode=%u %s length=%u key_size=%u key=%s", (unsigned)c->aes_mode,
                     c->encrypt_decrypt == SL_SI91X_AES_DECRYPT ? "decrypt" : "encrypt", (unsigned)c->msg_length,
                     (unsigned)c->key_config.key_size, key_type_name(c->key_config.key_type)),
      [c, output] {
        const bool wrapped = c->key_config.key_type == SL_SI91X_WRAPPED_KEY;
        sim::nwp::Key key{c->key_config.key_buffer, wrapped ? (c->key_config.key_size == 16 ? 16u : 32u) : c->key_config.key_size,
                          wrapped, c->key_config.wrap_iv};
        return sim::nwp::aes(static_cast<sim::nwp::AesMode>(c->aes_mode), c->encrypt_decrypt != SL_SI91X_AES_DECRYPT,
                             key, c->key_config.key_size, c->iv, c->msg, c->msg_length, output);
      });
}

sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  sl_si91x_ecdsa_config_t* c = config;
  const bool sign = c->ecdsa_operation == SL_SI91X_ECDSA_GENERATE_SIGN;
  return sli_si91x::run(
      "sl_si91x_ecdsa",
      sli_si91x::fmt("%s curve=%u sha=%u length=%u key=%s%s", sign ? "sign" : "verify", (unsigned)c->curve_id,
                     (unsigned)c->sha_mode, (unsigned)c->msg_length, key_type_name(c->key_config.key_type),
                     sign && c->msg_is_digest ? " digest" : ""),
      [c, output, sign]() -> sim::nwp::Status {
        Sha sha;
        if (!ecdsa_sha(c->sha_mode, &sha)) return sim::nwp::kInvalidParameter;
        uint32_t bits = c->curve_id == SL_SI91X_ECC_SECP224R1 ? 224 : c->curve_id == SL_SI91X_ECC_SECP256R1 ? 256 : 0;
        if (bits == 0) return sim::nwp::kInvalidParameter;
        if (sign) {
          const bool wrapped = c->key_config.key_type == SL_SI91X_WRAPPED_KEY;
          sim::nwp::Key key{c->private_key, wrapped ? 32u : c->private_key_length, wrapped, c->key_config.wrap_iv};
          uint32_t length = 0;
          sim::nwp::Status status = sim::nwp::ecdsa_sign(bits, sha, key, bits / 8, c->msg, c->msg_length,
                                                         c->msg_is_digest != 0, output, &length);
          if (status == sim::nwp::kOk) c->signature_length = static_cast<uint8_t>(length);
          return status;
        }
        bool valid = false;
        sim::nwp::Status status = sim::nwp::ecdsa_verify(bits, sha, c->public_key, c->public_key_length, c->msg,
                                                         c->msg_length, c->signature, c->signature_length, &valid);
        if (status == sim::nwp::kOk) {
          memset(output, 0, SL_SI91X_ECDSA_VERIFY_REPLY_SIZE);
          output[0] = valid ? 1 : 0;
        }
        return status;
      });
}

sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  const sl_si91x_hmac_config_t* c = config;
  return sli_si91x::run("sl_si91x_hmac",
                        sli_si91x::fmt("mode=%u length=%u key_size=%u key=%s", (unsigned)c->hmac_mode,
                                       (unsigned)c->msg_length, (unsigned)c->key_config.key_size,
                                       key_type_name(c->key_config.key_type)),
                        [c, output]() -> sim::nwp::Status {
                          Sha sha;
                          if (!hmac_sha(c->hmac_mode, &sha)) return sim::nwp::kInvalidParameter;
                          sim::nwp::Key key{c->key_config.key, c->key_config.key_size,
                                            c->key_config.key_type == SL_SI91X_WRAPPED_KEY, c->key_config.wrap_iv};
                          return sim::nwp::hmac(sha, key, c->msg, c->msg_length, output);
                        });
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
  if (msg == nullptr || digest == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::run("sl_si91x_sha", sli_si91x::fmt("mode=%u length=%u", (unsigned)sha_mode, (unsigned)msg_length),
                        [sha_mode, msg, msg_length, digest]() -> sim::nwp::Status {
                          if (sha_mode < SL_SI91X_SHA_1 || sha_mode > SL_SI91X_SHA_224) return sim::nwp::kInvalidParameter;
                          return sim::nwp::sha(static_cast<Sha>(sha_mode), msg, msg_length, digest);
                        });
}

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  sl_si91x_wrap_config_t* c = config;
  return sli_si91x::run("sl_si91x_wrap",
                        sli_si91x::fmt("key_size=%u padding=%u hmac_sha=%u", (unsigned)c->key_size,
                                       (unsigned)c->padding, (unsigned)c->hmac_sha_mode),
                        [c, output]() -> sim::nwp::Status {
                          Sha sha = Sha::Sha256;
                          if (c->padding != 0 && !hmac_sha(c->hmac_sha_mode, &sha)) return sim::nwp::kInvalidParameter;
                          uint32_t size = c->key_size;
                          sim::nwp::Status status =
                              sim::nwp::wrap(c->key_buffer, c->key_size, c->padding != 0, sha, c->wrap_iv, output, &size);
                          if (status == sim::nwp::kOk) c->key_size = size;
                          return status;
                        });
}

sl_status_t sl_si91x_trng_entropy(void) {
  return sli_si91x::run("sl_si91x_trng_entropy", std::string(), [] { return sim::nwp::trng_entropy(); });
}

sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
  if (trng_key == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::run("sl_si91x_trng_program_key", sli_si91x::fmt("words=%u", (unsigned)key_length),
                        [trng_key, key_length] { return sim::nwp::trng_program_key(trng_key, key_length); });
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
  if (random_number == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::run("sl_si91x_trng_get_random_num", sli_si91x::fmt("length=%u", (unsigned)length),
                        [random_number, length] { return sim::nwp::trng_get_random(random_number, length); });
}

}  // extern "C"
