// The TLS crypto service. The link's receive thread only copies a request
// into the pending slot and wakes the service loop; the service thread takes
// it out, reads the key store and asks the crypto engine for the signature.
#include "tls_crypto/tls_crypto_backend.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "TlsCrypto";

using Handler = TlsCryptoStatus (*)(const TlsCryptoRequest*, TlsCryptoResponse*);
constexpr Handler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {tls_crypto_get_certificate_request_handler,
                                                                          tls_crypto_sign_message_request_handler};
constexpr const char* request_type_names[TlsCryptoRequestTypeMax] = {"GetCertificate", "SignMessage"};

TlsCrypto* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<TlsCrypto*>(context);
}

// The key store record of `type` for the request's key, or NULL (freed) when
// it cannot be read whole.
VexuHalCryptoKey* read_record(const TlsCryptoRequest* request, VexuHalCryptoKeyType type) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain);
  if (vexu_hal_crypto_storage_read(key, type, tls_crypto_key_store_id(request)) != VexuHalCryptoStatusOk) {
    vexu_hal_crypto_storage_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

extern "C" {

int32_t tls_crypto_srv(void* /*arg*/) {
  TlsCrypto* instance = tls_crypto_alloc();
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

TlsCrypto* tls_crypto_alloc(void) {
  auto* instance = static_cast<TlsCrypto*>(pvPortMalloc(sizeof(TlsCrypto)));
  memset(instance, 0, sizeof *instance);
  instance->lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  instance->event_loop = vexu_event_loop_alloc();
  // stack: @event-loop-custom[TlsCryptoSrv] += tls_crypto_custom_event_callback
  vexu_event_loop_set_custom_event_callback(instance->event_loop, tls_crypto_custom_event_callback, instance);
  // The key store lives on the network processor, which the Wi-Fi service
  // starts: requests are taken only once it has tried. Both records stay open.
  (void)vexu_record_open("wifi");
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  instance->intercom_ch =
      intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_intercom_rx_callback, instance);
  return instance;
}

void tls_crypto_intercom_rx_callback(const void* data, size_t data_size, void* context) {
  vexu_assert(data != nullptr);
  TlsCrypto* instance = instance_of(context);
  vexu_check(data_size == sizeof(TlsCryptoRequest));
  // A request that arrives before the previous one was taken replaces it.
  vexu_check(vexu_mutex_acquire(instance->lock, VexuWaitForever) == VexuStatusOk);
  memcpy(&instance->pending, data, sizeof instance->pending);
  instance->has_pending = true;
  vexu_check(vexu_mutex_release(instance->lock) == VexuStatusOk);
  vexu_event_loop_set_custom_event(instance->event_loop, TLS_CRYPTO_EVENT_REQUEST);
}

void tls_crypto_custom_event_callback(uint32_t events, void* context) {
  TlsCrypto* instance = instance_of(context);
  if ((events & TLS_CRYPTO_EVENT_REQUEST) == 0) return;
  // The event may stand for a request an earlier call already took (it came
  // after the loop cleared the event and before that take): each request is
  // taken, and answered, once.
  vexu_check(vexu_mutex_acquire(instance->lock, VexuWaitForever) == VexuStatusOk);
  const bool taken = instance->has_pending;
  if (taken) memcpy(&instance->request, &instance->pending, sizeof instance->request);
  instance->has_pending = false;
  vexu_check(vexu_mutex_release(instance->lock) == VexuStatusOk);
  if (taken) tls_crypto_handle_request(instance);
}

void tls_crypto_handle_request(TlsCrypto* instance) {
  vexu_assert(instance != nullptr);
  const TlsCryptoRequest* request = &instance->request;
  TlsCryptoResponse* response = &instance->response;
  vexu_check(request->type < TlsCryptoRequestTypeMax);
  // Every reply starts blank: nothing of an earlier reply goes out again.
  memset(response, 0, sizeof *response);
  response->type = request->type;
  response->id = request->id;
  // stack: calls tls_crypto_get_certificate_request_handler, tls_crypto_sign_message_request_handler
  response->status = tls_crypto_request_handlers[request->type](request, response);
  tls_crypto_log_response_status(response);
  tls_crypto_send_response(instance);
}

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response) {
  vexu_assert(request != nullptr && response != nullptr);
  VexuHalCryptoKey* key = read_record(request, VexuHalCryptoKeyTypeCrtDerEcdsa256);
  if (key == nullptr) return TlsCryptoStatusErrorInternal;
  TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
  if (key->header.size <= TLS_CRYPTO_CERTIFICATE_SIZE) {
    memcpy(response->certificate.bytes, key->data, key->header.size);
    response->certificate.length = key->header.size;
    status = TlsCryptoStatusOk;
  } else {
    VEXU_LOG_E(kTag, "Certificate of %u bytes does not fit the reply", (unsigned)key->header.size);
  }
  vexu_hal_crypto_storage_free(key);
  return status;
}

TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request, TlsCryptoResponse* response) {
  vexu_assert(request != nullptr && response != nullptr);
  uint16_t length = 0;
  if (!tls_crypto_request_message_length(request, &length)) {
    VEXU_LOG_E(kTag, "Message length %lu exceeds the message field", (unsigned long)request->message_length);
    return TlsCryptoStatusErrorInternal;
  }
  VexuHalCryptoKey* key = read_record(request, VexuHalCryptoKeyTypeEcdsaPriv256);
  if (key == nullptr) return TlsCryptoStatusErrorInternal;
  TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
  // A P-256 private key is 32 bytes, plain or in the engine's wrapped form;
  // the record's wrap flag says which.
  if (key->header.size == 32) {
    const VexuHalCryptoWrappingMode wrapping = (key->header.flags & VexuHalCryptoKeyFlagWrap) != 0
                                                   ? VexuHalCryptoWrappingModeOn
                                                   : VexuHalCryptoWrappingModeOff;
    VexuHalCryptoEcdsa* ecdsa = vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, key->data, 32, wrapping);
    size_t signature_length = sizeof response->signature.bytes;
    if (vexu_hal_crypto_ecdsa_sign(ecdsa, request->message, length, response->signature.bytes, &signature_length) &&
        signature_length <= sizeof response->signature.bytes) {
      response->signature.length = (uint32_t)signature_length;
      status = TlsCryptoStatusOk;
    } else {
      memset(&response->signature, 0, sizeof response->signature);
    }
    vexu_hal_crypto_ecdsa_deinit(ecdsa);
  } else {
    VEXU_LOG_E(kTag, "Signing key of %u bytes is not a P-256 key", (unsigned)key->header.size);
  }
  vexu_hal_crypto_storage_free(key);
  return status;
}

void tls_crypto_send_response(const TlsCrypto* instance) {
  vexu_assert(instance != nullptr);
  vexu_check(intercom_tx(instance->intercom_ch, &instance->response, sizeof instance->response, VexuWaitForever) ==
             sizeof instance->response);
}

void tls_crypto_log_response_status(const TlsCryptoResponse* response) {
  vexu_assert(response != nullptr);
  const char* name = request_type_names[response->type];
  if (response->status == TlsCryptoStatusOk) {
    VEXU_LOG_D(kTag, "%s OK", name);
  } else {
    VEXU_LOG_E(kTag, "%s (%hu) failed with error: %d", name, response->id, (int)response->status);
  }
}

}  // extern "C"
