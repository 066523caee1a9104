// The stack's persistent storage over the platform's key-value store.
#pragma once

#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "platform/KeyValueStoreManager.h"

namespace chip {

// Holds a borrowed pointer to the store, which must outlive this object. Until Init succeeds, each
// operation returns CHIP_ERROR_INCORRECT_STATE.
class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
 public:
  CHIP_ERROR Init(DeviceLayer::PersistedStorage::KeyValueStoreManager* kvs) {
    // A null store is refused before the assignment, so an earlier successful Init stays in
    // effect.
    if (kvs == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    mKvs = kvs;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
    if (mKvs == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    size_t read = 0;
    // On entry size is the room in buffer, on return the bytes delivered: a 10-byte value read
    // with size 4 leaves size at 4 and returns CHIP_ERROR_BUFFER_TOO_SMALL. Get delivers at most
    // size bytes, so the narrowing cast loses nothing. Other errors leave size unchanged.
    const CHIP_ERROR err = mKvs->Get(key, buffer, size, &read);
    // A value longer than the room is reported with the bytes delivered.
    if (err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL) size = static_cast<uint16_t>(read);
    return err;
  }
  CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
    if (mKvs == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    return mKvs->Put(key, value, size);
  }
  CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
    if (mKvs == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    return mKvs->Delete(key);
  }

 private:
  DeviceLayer::PersistedStorage::KeyValueStoreManager* mKvs = nullptr;
};

}  // namespace chip
