/*
 * Stores string-keyed values in numbered configuration objects, one slot per entry. A key is
 * hashed to 16 bits, the in-memory map is searched for that hash, and the key characters at the
 * head of the slot object are compared, as different keys can share a hash. Map index i belongs to
 * object kFirstSlot + i, and a zero entry marks a free slot. Init comes before reads and writes:
 * it opens the store, migrates old layouts and loads the map. The clean-up thread changes the map
 * under the stack lock, so callers of put and delete need that lock too.
 */
#include <string.h>

#include "SilabsConfig.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "MigrationManager.h"
#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "vexu/core/thread.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;
uint16_t KeyValueStoreManagerImpl::mKvsKeyMap[KeyValueStoreManagerImpl::kMaxEntries] = {};

// The stack's front, forwarding to this implementation.
CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                     size_t offset_bytes) {
  // The cast holds because KeyValueStoreMgr hands out sInstance, which is of the derived type.
  return static_cast<KeyValueStoreManagerImpl*>(this)->_Get(key, value, value_size, read_bytes_size, offset_bytes);
}
CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
  return static_cast<KeyValueStoreManagerImpl*>(this)->_Put(key, value, value_size);
}
CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
  return static_cast<KeyValueStoreManagerImpl*>(this)->_Delete(key);
}

KeyValueStoreManager& KeyValueStoreMgr() { return KeyValueStoreManagerImpl::sInstance; }
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() { return KeyValueStoreManagerImpl::sInstance; }

namespace {

constexpr uint32_t kMapKey = SilabsConfig::kConfigKey_KvsStringKeyMap;
constexpr uint32_t kFirstSlot = SilabsConfig::kConfigKey_KvsFirstKeySlot;
constexpr size_t kMapBytes = sizeof(uint16_t) * KeyValueStoreManagerImpl::kMaxEntries;
static_assert(kMapBytes == 510, "the saved key map is 255 entries of 16 bits");

// Init keeps no pointer to the clean-up thread, so the thread is freed here once it reports that
// it has stopped.
void cleanup_thread_state(VexuThread* thread, VexuThreadState state, void*) {
  if (state == VexuThreadStateStopped) vexu_thread_free(thread);
}

int32_t cleanup_thread_body(void* argument) {
  KeyValueStoreManagerImpl::KvsKeyMapCleanup(argument);
  return 0;
}

// The first `len` bytes of a slot object (the key part); a longer object is
// a successful prefix read.
CHIP_ERROR ReadPrefix(uint32_t nvm3Key, char* buf, size_t len) {
  size_t outLen = 0;
  const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, reinterpret_cast<uint8_t*>(buf), len, outLen);
  // A full prefix comes back in two ways: as a buffer that is too small when a value follows the
  // key, or as exactly len bytes when the stored value is empty.
  if (err == CHIP_ERROR_BUFFER_TOO_SMALL || (err == CHIP_NO_ERROR && outLen == len)) return CHIP_NO_ERROR;
  return err == CHIP_NO_ERROR ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

}  // namespace

// Takes the first non-zero pair of neighbouring digest bytes, low byte first, because zero marks a
// free map slot. A digest that starts 00 00 34 gives 0 for the first pair and 0x3400 for the
// second, which is returned.
uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
  uint8_t d[Crypto::kSHA256_Hash_Length] = {};
  (void)Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), d);
  for (size_t i = 0; i + 1 < sizeof d; ++i) {
    const uint16_t h = static_cast<uint16_t>(d[i] | d[i + 1] << 8);
    if (h != 0) return h;
  }
  return 0;
}

bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
  return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot && nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
  ReturnErrorOnFailure(SilabsConfig::Init());
  // Migrations run after the store is open and before the map is loaded: a map in the old layout,
  // loaded first, would be taken for hashes.
  Silabs::MigrationManager::GetMigrationInstance().applyMigrations();
  ReturnErrorOnFailure(LoadKeyMap());
  // stack: thread "KvsKeyMapCleanupTask" size 2048 runs cleanup_thread_body
  VexuThread* cleanup = vexu_thread_alloc_ex("KvsKeyMapCleanupTask", 2048, cleanup_thread_body, nullptr);
  // Stale entries only occupy slots, so their removal can wait until nothing more urgent runs.
  vexu_thread_set_priority(cleanup, VexuThreadPriorityLowest);
  // stack: @thread-state += cleanup_thread_state
  vexu_thread_set_state_callback(cleanup, cleanup_thread_state);
  // Started last: a thread that ended before its callback was set would not be freed.
  vexu_thread_start(cleanup);
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::LoadKeyMap() {
  // Zeroed first, so that a store without a saved map, which counts as success below, leaves every
  // slot free.
  memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
  size_t outLen = 0;
  const CHIP_ERROR err =
      SilabsConfig::ReadConfigValueBin(kMapKey, reinterpret_cast<uint8_t*>(mKvsKeyMap), kMapBytes, outLen);
  return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_NO_ERROR : err;
}

// Finds the slot of a key or, with isSlotNeeded, a free slot for a new one. nvm3Key is written
// only on success. When a slot is needed but the map has no free entry, the result is the
// storage-failed error and not the not-found one.
CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) {
  const size_t keyLen = strlen(key);
  char* buffer = nullptr;
  size_t freeSlot = kMaxEntries;
  CHIP_ERROR result = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  for (size_t i = 0; i < kMaxEntries; ++i) {
    if (mKvsKeyMap[i] == hash) {
      // Allocated at the first hash match, so a lookup that meets none uses no heap; later matches
      // reuse the buffer.
      if (buffer == nullptr) {
        buffer = static_cast<char*>(Platform::MemoryCalloc(1, keyLen + 1));
        VerifyOrDie(buffer != nullptr);
      }
      const CHIP_ERROR err = ReadPrefix(kFirstSlot + i, buffer, keyLen);
      // The entry has outlived its object. It counts neither as a match nor as free, and the scan
      // goes on; the clean-up at start is what frees it.
      if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        ChipLogError(DeviceLayer, "Key Hash with no associated NVM3 entry - potential Shadow key detected");
      } else if (err != CHIP_NO_ERROR) {
        // A slot that cannot be read may hold this key: taken for another
        // key, a put would store a second copy and later reads the older one.
        result = err;
        break;
      } else if (memcmp(buffer, key, keyLen) == 0) {
        nvm3Key = kFirstSlot + static_cast<uint32_t>(i);
        result = CHIP_NO_ERROR;
        break;
      }
    }
    // The lowest free slot is remembered while the search goes on, because the key may still turn
    // up at a higher index.
    if (isSlotNeeded && freeSlot == kMaxEntries && mKvsKeyMap[i] == 0) freeSlot = i;
  }
  Platform::MemoryFree(buffer);
  // Not found is the one result that lets a put go on to a free slot; a match or another read
  // error ends here.
  if (result != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return result;
  if (!isSlotNeeded) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  if (freeSlot == kMaxEntries) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
  nvm3Key = kFirstSlot + static_cast<uint32_t>(freeSlot);
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                          size_t offset_bytes) {
  if (read_bytes_size != nullptr) *read_bytes_size = 0;  // nothing delivered until the read
  VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  uint32_t nvm3Key = 0;
  ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));
  size_t outLen = 0;
  // The object begins with the key, so the read starts behind it: key "abc" with an offset of 2
  // reads from byte 5.
  CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size, outLen,
                                                    strlen(key) + offset_bytes);
  // Translated so that a missing object and an unmapped key look the same to the caller.
  if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  if (read_bytes_size != nullptr) *read_bytes_size = outLen;
  return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
  VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
  const uint16_t hash = hashKvsKeyString(key);
  uint32_t nvm3Key = 0;
  // A key that is already stored gets its own slot back and is overwritten in place; a new one
  // gets a slot whose map entry is still 0.
  ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, true));
  const size_t keyLen = strlen(key);
  // The extra byte keeps the request above zero even for an empty key with an empty value; it is
  // not written to the store.
  auto* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(keyLen + value_size + 1));
  VerifyOrDie(buffer != nullptr);
  memcpy(buffer, key, keyLen);
  if (value_size != 0) memcpy(buffer + keyLen, value, value_size);
  CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(nvm3Key, buffer, keyLen + value_size);
  Platform::MemoryFree(buffer);
  const size_t slot = nvm3Key - kFirstSlot;
  // An overwrite finds its hash already in the map and skips the second write. The object is
  // written before the map, so a failed object write leaves the map as it was.
  if (err == CHIP_NO_ERROR && mKvsKeyMap[slot] != hash) {
    // A new entry is saved in the map before the call returns: a reset can
    // then never lose a key that was reported stored.
    mKvsKeyMap[slot] = hash;
    err = ForceKeyMapSave();
    if (err != CHIP_NO_ERROR) {
      // Not reachable after a restart, so not stored: the slot goes back to
      // free, in memory as in the saved map.
      mKvsKeyMap[slot] = 0;
      (void)SilabsConfig::ClearConfigValue(nvm3Key);
    }
  }
  return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
  VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  uint32_t nvm3Key = 0;
  ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));
  // The object goes first: if clearing it fails, the map still points at it and the delete can be
  // tried again.
  ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
  mKvsKeyMap[nvm3Key - kFirstSlot] = 0;
  // A stale map entry after a reset is removed by the clean-up at start.
  (void)ForceKeyMapSave();
  return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::ErasePartition() {
  CHIP_ERROR first = CHIP_NO_ERROR;
  // The walk counts on the map object's key being numbered below the slots, so that one pass
  // clears the map and the slots up to and including the last.
  for (uint32_t key = kMapKey; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; ++key) {
    const CHIP_ERROR err = SilabsConfig::ClearConfigValue(key);
    if (first == CHIP_NO_ERROR) first = err;
  }
  memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
  return first;
}

CHIP_ERROR KeyValueStoreManagerImpl::ForceKeyMapSave() {
  return SilabsConfig::WriteConfigValueBin(kMapKey, reinterpret_cast<const uint8_t*>(mKvsKeyMap), kMapBytes);
}

void KeyValueStoreManagerImpl::KvsKeyMapCleanup(void*) {
  bool changed = false;
  for (size_t i = 0; i < kMaxEntries; ++i) {
    // Each check and clear under the stack lock, so that no put or delete of
    // the Matter thread comes between them.
    PlatformMgr().LockChipStack();
    // Only an object the store says is gone frees its entry.
    if (mKvsKeyMap[i] != 0 &&
        SilabsConfig::FindConfigValue(kFirstSlot + static_cast<uint32_t>(i)) == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
      mKvsKeyMap[i] = 0;
      changed = true;
    }
    // Released after each entry, so that the Matter thread waits for one check at most and not for
    // all 255.
    PlatformMgr().UnlockChipStack();
  }
  // Saved once at the end, and only if an entry was freed, which spares a write on an ordinary
  // start. The map is written as it stands now, including entries that puts and deletes changed in
  // the meantime.
  if (changed) {
    PlatformMgr().LockChipStack();
    (void)ForceKeyMapSave();
    PlatformMgr().UnlockChipStack();
  }
}

// Converts the old map, 120 records of 32 key characters and a terminator, to hashes. Values keep
// their slot index, but each object is rewritten with its key in front, the form that ReadPrefix
// and _Get expect.
CHIP_ERROR KeyValueStoreManagerImpl::KvsMapMigration() {
  constexpr size_t kOldMapBytes = kOldMapEntries * (kOldMapKeyLength + 1);
  static_assert(kOldMapBytes == 3960);
  size_t storedLen = 0;
  if (!SilabsConfig::ConfigValueExists(kMapKey, storedLen)) return CHIP_NO_ERROR;
  // A map in the present layout (a store whose migration counter was lost)
  // is not converted: read as the old layout it would garble every slot.
  if (storedLen == kMapBytes) return CHIP_NO_ERROR;
  // Zero-filled, so records beyond the end of a shorter stored map look empty and are skipped.
  auto* oldMap = static_cast<char*>(Platform::MemoryCalloc(1, kOldMapBytes));
  VerifyOrDie(oldMap != nullptr);
  size_t outLen = 0;
  CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(kMapKey, reinterpret_cast<uint8_t*>(oldMap), kOldMapBytes, outLen);
  // Without the old map no slot can be matched to its key, so the store is emptied and not left
  // full of unreachable objects.
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx", err.Format());
    Platform::MemoryFree(oldMap);
    (void)sInstance.ErasePartition();
    return err;
  }
  for (size_t i = 0; i < kOldMapEntries; ++i) {
    // Records lie 33 bytes apart; record 2, for example, begins at byte 66.
    char* entry = oldMap + i * (kOldMapKeyLength + 1);
    entry[kOldMapKeyLength] = 0;  // at most 32 characters, whatever is stored
    const size_t keyLen = strlen(entry);
    const uint32_t slotKey = kFirstSlot + static_cast<uint32_t>(i);
    size_t valueLen = 0;
    // A record without a key, or without an object in its slot, has nothing to convert, and its
    // map entry is left alone.
    if (keyLen == 0 || !SilabsConfig::ConfigValueExists(slotKey, valueLen)) continue;
    auto* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(keyLen + valueLen + 1));
    VerifyOrDie(buffer != nullptr);
    memcpy(buffer, entry, keyLen);
    size_t readLen = 0;
    // The value is read in behind the key and both are written back as one object: key "abc" with
    // a 4-byte value makes 7 bytes. The hash is set only after both steps succeed.
    if (SilabsConfig::ReadConfigValueBin(slotKey, buffer + keyLen, valueLen, readLen) == CHIP_NO_ERROR &&
        SilabsConfig::WriteConfigValueBin(slotKey, buffer, keyLen + readLen) == CHIP_NO_ERROR) {
      mKvsKeyMap[i] = hashKvsKeyString(entry);
    }
    Platform::MemoryFree(buffer);
  }
  Platform::MemoryFree(oldMap);
  return ForceKeyMapSave();
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
