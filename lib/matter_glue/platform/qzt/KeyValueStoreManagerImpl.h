// The key-value store of this system: up to 255 entries with string keys,
// each in its own configuration object (key characters, then the value),
// found through a map of 16-bit hashes of the keys kept in memory and saved
// as one object.
#pragma once

#include "platform/KeyValueStoreManager.h"

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
  friend class KeyValueStoreManager;

 public:
  static constexpr size_t kMaxEntries = 255;
  static constexpr size_t kOldMapEntries = 120;
  static constexpr size_t kOldMapKeyLength = 32;

  CHIP_ERROR Init();
  CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                  size_t offset_bytes = 0);
  CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
  CHIP_ERROR _Delete(const char* key);
  // Deletes the map and every slot (each one tried); the first error.
  CHIP_ERROR ErasePartition();

  static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
  static uint16_t hashKvsKeyString(const char* key);
  static CHIP_ERROR ForceKeyMapSave();
  static void KvsKeyMapCleanup(void* argument);
  static CHIP_ERROR KvsMapMigration();
  // Reads the saved key map (an empty map when there is none).
  static CHIP_ERROR LoadKeyMap();

  static KeyValueStoreManagerImpl sInstance;

  // Test view.
  static const uint16_t* KeyMap() { return mKvsKeyMap; }

 private:
  static CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key, bool isSlotNeeded = false);
  static uint16_t mKvsKeyMap[kMaxEntries];
};

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
