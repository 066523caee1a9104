// The key-value store with string keys that the stack persists through. The
// front forwards to the platform's KeyValueStoreManagerImpl (its `_Get`,
// `_Put`, `_Delete`); the platform defines the forwarding.
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
 public:
  // At most `value_size` bytes from `offset_bytes`; a longer value delivers
  // `value_size` bytes and returns CHIP_ERROR_BUFFER_TOO_SMALL.
  CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                 size_t offset_bytes = 0);
  CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
  CHIP_ERROR Delete(const char* key);

  template <typename T>
  CHIP_ERROR Get(const char* key, T* value) {
    return Get(key, value, sizeof(T));
  }
  template <typename T>
  CHIP_ERROR Put(const char* key, const T& value) {
    return Put(key, &value, sizeof(T));
  }

 protected:
  KeyValueStoreManager() = default;
  ~KeyValueStoreManager() = default;
};

KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
