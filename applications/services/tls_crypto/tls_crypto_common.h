// The TlsCrypto channel's records: the main processor's TLS client asks this
// chip for a certificate or for a signature made with a key that never
// leaves the key store. Packed, little-endian, the same on both ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned TLS_CRYPTO_MESSAGE_SIZE = 800u;
constexpr unsigned TLS_CRYPTO_CERTIFICATE_SIZE = 800u;
constexpr unsigned TLS_CRYPTO_SIGNATURE_SIZE = 80u;
// Key-store id of a TLS key: this base plus the request's key id.
constexpr unsigned TLS_CRYPTO_KEY_STORE_ID_BASE = 16u;

typedef enum : uint8_t {
  TlsCryptoRequestTypeGetCertificate = 0,
  TlsCryptoRequestTypeSignMessage = 1,
  TlsCryptoRequestTypeMax = 2,
} TlsCryptoRequestType;

typedef enum : uint8_t {
  TlsCryptoKeyIdIntermediate = 0,
  TlsCryptoKeyIdDevice = 1,
  TlsCryptoKeyIdMax = 2,
} TlsCryptoKeyId;

typedef enum : uint8_t {
  TlsCryptoStatusOk = 0,
  TlsCryptoStatusErrorTimeout = 1,  // the main processor's own; never sent from here
  TlsCryptoStatusErrorInternal = 2,
  TlsCryptoStatusMax = 3,
} TlsCryptoStatus;

typedef struct __attribute__((packed)) {
  uint8_t type;  // TlsCryptoRequestType
  uint8_t padding;
  uint16_t id;     // chosen by the main processor, echoed in the reply
  uint8_t key_id;  // TlsCryptoKeyId
  uint8_t padding1[3];
  uint8_t message[TLS_CRYPTO_MESSAGE_SIZE];  // SignMessage only
  uint32_t message_length;                   // SignMessage only; the low 16 bits count
} TlsCryptoRequest;

typedef struct __attribute__((packed)) {
  uint8_t bytes[TLS_CRYPTO_CERTIFICATE_SIZE];  // DER
  uint32_t length;
} TlsCryptoCertificate;

typedef struct __attribute__((packed)) {
  uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE];  // DER, as the crypto engine gives it
  uint32_t length;
} TlsCryptoSignature;

typedef struct __attribute__((packed)) {
  uint8_t type;    // the request's
  uint8_t status;  // TlsCryptoStatus
  uint16_t id;     // the request's
  union {
    TlsCryptoCertificate certificate;
    TlsCryptoSignature signature;
  };
} TlsCryptoResponse;

static_assert(sizeof(TlsCryptoRequest) == 812, "a request is 812 bytes");
static_assert(offsetof(TlsCryptoRequest, key_id) == 4 && offsetof(TlsCryptoRequest, message) == 8 &&
                  offsetof(TlsCryptoRequest, message_length) == 808,
              "the request's layout");
static_assert(sizeof(TlsCryptoResponse) == 808, "a reply is 808 bytes");
static_assert(offsetof(TlsCryptoResponse, certificate.length) == 804 &&
                  offsetof(TlsCryptoResponse, signature.length) == 84,
              "the reply's layout");

// The number of message bytes a SignMessage request asks to sign (the low 16
// bits of its length); false when that reaches past the message field.
bool tls_crypto_request_message_length(const TlsCryptoRequest* request, uint16_t* length);

// The key store id a request's key id selects.
uint32_t tls_crypto_key_store_id(const TlsCryptoRequest* request);

VEXU_EXTERN_C_END
