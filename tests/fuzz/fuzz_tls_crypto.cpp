// libFuzzer target: the TLS crypto service's requests on channel TlsCrypto,
// from the link's receive dispatch through "TlsCryptoSrv" to its reply.
//
// The key store holds: the device certificate (type 12, id 17), an
// intermediate certificate of 801 bytes (12, 16), too long for a reply, the
// device's plain P-256 key (8, 17) and a wrapped one (8, 16).
//
// Input: requests of 812 bytes each, as far as the input reaches (the rest
// of a short last one zero). The main processor's contract is kept by
// construction: every frame is 812 bytes and the type byte is taken modulo 2
// (another size or type crashes the device by design). One request at a
// time, each answered before the next, as the main processor sends them.
//
// What counts as a fault: a reply that mainproc's decoder rejects, one that
// does not echo the request's type and id, a status other than the key
// store's contents call for, a signature that does not verify over the
// message's bytes (mbedTLS on this side) for the length's low 16 bits, bytes
// of the reply that its fields do not cover other than zero, no reply or
// more than one, any crash, and firmware heap not given back.
#include <algorithm>
#include <cstring>

#include "fuzz_crypto.h"
#include "fuzz_runtime.h"
#include "mainproc/crypto.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "sim/nwp.h"
#include "tls_crypto/tls_crypto_backend.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

namespace {

using mainproc::Bytes;

constexpr uint32_t kReplyLimitMs = 5000;

struct Target {
  Bytes certificate;     // (12, 17)
  Bytes public_keys[2];  // of (8, 16) and (8, 17), uncompressed
};
Target target;

int no_random(void*, unsigned char* out, size_t size) {
  memset(out, 0x5A, size);
  return 0;
}

void store(uint32_t type, uint32_t id, uint32_t flags, const Bytes& data) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
  key->header.type = type;
  key->header.id = id;
  key->header.flags = flags;
  key->header.size = static_cast<uint16_t>(data.size());
  memcpy(key->data, data.data(), data.size());
  if (vexu_hal_crypto_storage_write(key) != VexuHalCryptoStatusOk) fuzz_runtime::fail("set-up: record not stored");
  vexu_hal_crypto_storage_free(key);
}

Bytes public_of(const Bytes& private_key) {
  mbedtls_ecp_keypair pair;
  mbedtls_ecp_keypair_init(&pair);
  Bytes out(65);
  size_t length = 0;
  if (mbedtls_ecp_group_load(&pair.grp, MBEDTLS_ECP_DP_SECP256R1) != 0 ||
      mbedtls_mpi_read_binary(&pair.d, private_key.data(), private_key.size()) != 0 ||
      mbedtls_ecp_mul(&pair.grp, &pair.Q, &pair.d, &pair.grp.G, no_random, nullptr) != 0 ||
      mbedtls_ecp_point_write_binary(&pair.grp, &pair.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(),
                                     out.size()) != 0) {
    fuzz_runtime::fail("set-up: no public key");
  }
  mbedtls_ecp_keypair_free(&pair);
  return out;
}

bool verifies(const Bytes& public_key, const uint8_t* message, size_t length, const Bytes& signature) {
  mbedtls_ecdsa_context ecdsa;
  mbedtls_ecdsa_init(&ecdsa);
  uint8_t hash[32];
  const bool ok = mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                  mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, public_key.data(), public_key.size()) == 0 &&
                  mbedtls_sha256_ret(message, length, hash, 0) == 0 &&
                  mbedtls_ecdsa_read_signature(&ecdsa, hash, sizeof hash, signature.data(), signature.size()) == 0;
  mbedtls_ecdsa_free(&ecdsa);
  return ok;
}

void check_zero(const Bytes& reply, size_t from, size_t to, const char* what) {
  if (!std::all_of(reply.begin() + from, reply.begin() + to, [](uint8_t b) { return b == 0; })) {
    fuzz_runtime::fail("%s: reply bytes %zu to %zu are not zero", what, from, to);
  }
}

void exchange(const Bytes& request) {
  fuzz_crypto::deliver(mainproc::ChannelId::TlsCrypto, request);
  if (!fuzz_runtime::settle([] { return fuzz_crypto::sent_count() > 0; }, kReplyLimitMs, 1)) {
    fuzz_runtime::fail("no reply to request %s", mainproc::hex_string(request, 8).c_str());
  }
  vexu_delay_ms(2);
  const std::vector<Bytes> replies = fuzz_crypto::take();
  if (replies.size() != 1) fuzz_runtime::fail("%zu replies to one request", replies.size());
  const Bytes& raw = replies[0];
  const auto reply = mainproc::parse_tls_response(raw);
  if (!reply) fuzz_runtime::fail("malformed reply %s", mainproc::hex_string(raw, 16).c_str());
  const uint16_t id = static_cast<uint16_t>(request[2] | request[3] << 8);
  if (reply->type != request[0] || reply->id != id) fuzz_runtime::fail("the reply does not echo type and id");

  const uint8_t key_id = request[4];
  const bool sign = request[0] == 1;
  const uint32_t length_field =
      request[808] | request[809] << 8 | request[810] << 16 | static_cast<uint32_t>(request[811]) << 24;
  const size_t length = length_field & 0xFFFF;
  const bool expect_ok = sign ? (key_id <= 1 && length <= mainproc::kTlsMessageMax) : key_id == 1;
  if ((reply->status == 0) != expect_ok) {
    fuzz_runtime::fail("%s key %u length 0x%x: status %u", sign ? "SignMessage" : "GetCertificate", key_id,
                       static_cast<unsigned>(length_field), reply->status);
  }
  if (reply->status != 0) {
    check_zero(raw, 4, raw.size(), "a failure");
  } else if (sign) {
    if (!verifies(target.public_keys[key_id], request.data() + 8, length, reply->data)) {
      fuzz_runtime::fail("the signature of key %u over %zu bytes does not verify", key_id, length);
    }
    check_zero(raw, 4 + reply->data.size(), 84, "a signature");
    check_zero(raw, 88, raw.size(), "a signature");
  } else {
    if (reply->data != target.certificate) fuzz_runtime::fail("another certificate than the stored one");
    check_zero(raw, 4 + reply->data.size(), 804, "a certificate");
  }
}

void run_input(const uint8_t* data, size_t size) {
  const size_t count = size == 0 ? 1 : (size + mainproc::kTlsRequestSize - 1) / mainproc::kTlsRequestSize;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * mainproc::kTlsRequestSize;
    Bytes request(mainproc::kTlsRequestSize, 0);
    if (at < size) memcpy(request.data(), data + at, std::min(mainproc::kTlsRequestSize, size - at));
    request[0] &= 1;
    exchange(request);
  }
  fuzz_runtime::check_heap();
}

void setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  fuzz_crypto::start(mainproc::ChannelId::TlsCrypto);
  sim::nwp::flash_set_image({});
  Bytes device_key(32), intermediate_key(32);
  for (uint8_t i = 0; i < 32; ++i) {
    device_key[i] = static_cast<uint8_t>(i + 1);
    intermediate_key[i] = static_cast<uint8_t>(0x40 + i);
  }
  target.public_keys[0] = public_of(intermediate_key);
  target.public_keys[1] = public_of(device_key);
  target.certificate.assign(300, 0x30);
  store(12, 16, 0, Bytes(801, 0x31));
  store(12, 17, 0, target.certificate);
  store(8, 17, 0, device_key);
  store(8, 16, 1, intermediate_key);

  VexuThread* thread = vexu_thread_alloc_service("TlsCryptoSrv", 1024, tls_crypto_srv, nullptr);
  vexu_thread_set_appid(thread, "tls_crypto");
  vexu_thread_start(thread);
  if (!fuzz_runtime::settle([] { return fuzz_crypto::opened(mainproc::ChannelId::TlsCrypto); }, 5000)) {
    fuzz_runtime::fail("the service did not open its channel");
  }
  // Both kinds once, so that what the first requests set up for good is in
  // the heap's baseline.
  const Bytes message = {'h', 'i'};
  exchange(mainproc::tls_certificate_request(1, 1));
  exchange(mainproc::tls_sign_request(2, 0, message));
  fuzz_runtime::set_heap_baseline();
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
