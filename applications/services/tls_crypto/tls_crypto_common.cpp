// Reading the fields of a TlsCrypto request.
#include "tls_crypto/tls_crypto_common.h"

#include "vexu/core/check.h"

extern "C" {

// Takes a message length from its low 16 bits (0x10320 counts as 800, 801 is refused) and turns a
// key id into its key-store id, 1 into 17.
bool tls_crypto_request_message_length(const TlsCryptoRequest* request, uint16_t* length) {
  vexu_assert(request != nullptr && length != nullptr);
  const uint16_t low = static_cast<uint16_t>(request->message_length & 0xFFFFu);
  // On failure *length stays unwritten.
  if (low > TLS_CRYPTO_MESSAGE_SIZE) return false;
  *length = low;
  return true;
}

uint32_t tls_crypto_key_store_id(const TlsCryptoRequest* request) {
  vexu_assert(request != nullptr);
  return TLS_CRYPTO_KEY_STORE_ID_BASE + request->key_id;
}

}  // extern "C"
