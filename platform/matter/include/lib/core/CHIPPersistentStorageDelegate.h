// The persistent storage the stack writes through: synchronous key-value calls.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
 public:
  static constexpr uint16_t kKeyLengthMax = 32;
  virtual ~PersistentStorageDelegate() = default;
  // `size` is the buffer's room on entry and the bytes delivered on return;
  // a value larger than the room delivers the room and returns
  // CHIP_ERROR_BUFFER_TOO_SMALL; a missing key is
  // CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
  virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
  virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
  virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
  virtual bool SyncDoesKeyExist(const char* key) {
    uint16_t size = 0;
    const CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
    return err == CHIP_ERROR_BUFFER_TOO_SMALL || err == CHIP_NO_ERROR;
  }
};

}  // namespace chip
