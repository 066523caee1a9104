/*
 * Reads records out of the key store and signs messages with private keys held there. Each access
 * reads into a temporary record that lives only as long as the function call, so callers get
 * copies and never a pointer into the record. Store statuses are turned into CHIP errors on the
 * way out. Signing hands the record's key to the crypto engine, takes back a DER signature and
 * converts it to the raw form.
 */
#include "CryptoStorage.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace QZT {

namespace {

// A key-store record for the length of one access; freeing it wipes it.
class Record {
 public:
  Record() : mKey(vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionMain)) {}
  ~Record() { vexu_hal_crypto_storage_free(mKey); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  // Has to succeed before the data or header is used, as the callers below ensure by returning on
  // error.
  CHIP_ERROR Read(VexuHalCryptoKeyType type, uint32_t id) {
    return TranslateVexuHalCryptoStatus(vexu_hal_crypto_storage_read(mKey, type, id));
  }
  VexuHalCryptoKey* operator->() const { return mKey; }
  // The span points into the record and is valid only while this object lives.
  ByteSpan Data() const { return ByteSpan(mKey->data, mKey->header.size); }

 private:
  VexuHalCryptoKey* mKey;
};

}  // namespace

// The switch has no default, so a status outside the listed ones falls through to
// CHIP_ERROR_INTERNAL below it.
CHIP_ERROR TranslateVexuHalCryptoStatus(VexuHalCryptoStatus status) {
  switch (status) {
    case VexuHalCryptoStatusOk: return CHIP_NO_ERROR;
    case VexuHalCryptoStatusFail: return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    case VexuHalCryptoStatusFailWrite: return CHIP_ERROR_WRITE_FAILED;
    case VexuHalCryptoStatusStorageFull: return CHIP_ERROR_NO_MEMORY;
    case VexuHalCryptoStatusDuplicate: return CHIP_ERROR_DUPLICATE_KEY_ID;
    case VexuHalCryptoStatusNotFound: return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    case VexuHalCryptoStatusErrorCrc: return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
  }
  return CHIP_ERROR_INTERNAL;
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t size) {
  // A null buffer of size zero passes and gives an empty span.
  VerifyOrDie(buf != nullptr || size == 0);
  return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), size);
}

CHIP_ERROR LoadCryptoStorageKey(VexuHalCryptoKeyType type, uint32_t id, MutableByteSpan& out_span) {
  Record record;
  ReturnErrorOnFailure(record.Read(type, id));
  // The copy is finished before the record's destructor runs on return, so the caller's span does
  // not depend on the freed record.
  return CopySpanToMutableSpan(record.Data(), out_span);
}

CHIP_ERROR LoadCryptoStorageValue(VexuHalCryptoKeyType type, uint32_t id, void* out, size_t size) {
  Record record;
  ReturnErrorOnFailure(record.Read(type, id));
  // A short record would leave part of the value as it was and still report
  // success: only a record of exactly the value's size counts.
  VerifyOrReturnError(record->header.size == size, CHIP_ERROR_INVALID_ARGUMENT);
  memcpy(out, record->data, size);
  return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(VexuHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature) {
  // The engine takes a 16-bit length: a longer message would be signed cut short.
  VerifyOrReturnError(message.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);
  Record record;
  ReturnErrorOnFailure(record.Read(type, id));
  // The flag travels with the stored key and tells the engine how to take the 32 bytes: a wrapped
  // key must be unwrapped by the engine, a plain one is used as it is.
  const bool wrapped = (record->header.flags & VexuHalCryptoKeyFlagWrap) != 0;
  if (!wrapped) ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");
  uint8_t der[Crypto::kMax_ECDSA_Signature_Length_Der] = {};
  size_t derLength = 0;
  VexuHalCryptoEcdsa* handle =
      vexu_hal_crypto_ecdsa_sign_init(VexuHalCryptoEcdsaModeSha256, record->data, 32,
                                      wrapped ? VexuHalCryptoWrappingModeOn : VexuHalCryptoWrappingModeOff);
  bool signedOk = false;
  if (handle != nullptr) {
    signedOk =
        vexu_hal_crypto_ecdsa_sign(handle, message.data(), static_cast<uint16_t>(message.size()), der, &derLength);
    // The handle is released whether or not signing worked, before the result is looked at.
    vexu_hal_crypto_ecdsa_deinit(handle);
  }
  // A missing handle also ends here, because signedOk is still false. The length check keeps the
  // span below within the buffer.
  if (!signedOk || derLength > sizeof der) {
    ChipLogError(Crypto, "Failed to sign message with device private key");
    return CHIP_ERROR_INTERNAL;
  }
  // DER integers vary in length, so the conversion pads r and s to 32 bytes each, 64 in all.
  return Crypto::EcdsaAsn1SignatureToRaw(Crypto::kP256_FE_Length, ByteSpan(der, derLength), out_signature);
}

}  // namespace QZT
}  // namespace DeviceLayer
}  // namespace chip
