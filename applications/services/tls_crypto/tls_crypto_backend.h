// The TLS crypto service "TlsCryptoSrv": certificates and ECDSA P-256
// signatures for the main processor's TLS client, on channel TlsCrypto. The
// signing keys stay in the key store; the engine signs with them.
#pragma once

#include "intercom/intercom.h"
#include "tls_crypto/tls_crypto_common.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/mutex.h"

VEXU_EXTERN_C_BEGIN

// Custom event of the service loop: a request is waiting in `pending`.
constexpr unsigned TLS_CRYPTO_EVENT_REQUEST = 1u;

typedef struct {
  VexuEventLoop* event_loop;
  IntercomChannel* intercom_ch;
  TlsCryptoRequest request;    // the request being handled (service thread only)
  TlsCryptoResponse response;  // its reply (service thread only)
  // The latest request received and not yet taken, under `lock`: the receive
  // thread never writes the buffer that is being handled.
  TlsCryptoRequest pending;
  bool has_pending;  // `pending` holds a request not yet taken
  VexuMutex* lock;
} TlsCrypto;

int32_t tls_crypto_srv(void* arg);
TlsCrypto* tls_crypto_alloc(void);
void tls_crypto_intercom_rx_callback(const void* data, size_t data_size, void* context);
void tls_crypto_custom_event_callback(uint32_t events, void* context);
// Handles `instance->request` into `instance->response` and sends it.
void tls_crypto_handle_request(TlsCrypto* instance);
TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response);
TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request, TlsCryptoResponse* response);
void tls_crypto_send_response(const TlsCrypto* instance);
void tls_crypto_log_response_status(const TlsCryptoResponse* response);

VEXU_EXTERN_C_END
