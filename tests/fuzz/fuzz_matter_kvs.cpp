// libFuzzer target: the Matter key-value store over whatever NVM3 holds in
// its objects (a store left by an older firmware, or damaged): the
// migrations, the key map, slot look-ups, and a put and get on top.
//
// Input: one byte of options (bit 0: the migration counter says every
// migration ran), then objects, each a slot byte (0 the key map 0x87500,
// 1-255 the slot 0x87500 + n), a 16-bit little-endian length and the bytes.
//
// Besides crashes, the target checks what the store promises: a get never
// delivers more than the room it was given; a value put and reported stored
// reads back byte for byte; and the heap comes back.
#include <cstring>
#include <string>
#include <vector>

#include "KeyValueStoreManagerImpl.h"
#include "MigrationManager.h"
#include "SilabsConfig.h"
#include "app/util/attribute-storage.h"
#include "fuzz_runtime.h"
#include "nvm/nvm.h"
#include "vexu/core/record.h"

namespace {

using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

Nvm* g_nvm = nullptr;

}  // namespace

// The application's hook, reached through the stack's attribute store: nothing
// to mirror here.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}

void fuzz_target_setup() {
  vexu_record_create("wifi", nullptr);
  nvm_on_system_start();
  g_nvm = static_cast<Nvm*>(vexu_record_open(RECORD_NVM));
  if (SilabsConfig::Init() != CHIP_NO_ERROR) fuzz_runtime::fail("config init");
  fuzz_runtime::set_heap_baseline();
}

void fuzz_target_input(const uint8_t* data, size_t size) {
  if (size < 1) return;
  nvm_erase_all(g_nvm);
  if (data[0] & 1) {
    const uint32_t applied = 4;
    nvm_write(g_nvm, SilabsConfig::kConfigKey_MigrationCounter, &applied, sizeof applied);
  }
  std::vector<std::string> keys;
  size_t at = 1;
  while (at + 3 <= size) {
    const uint8_t slot = data[at];
    const size_t len = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    const uint8_t* bytes = data + at + 3;
    static const uint8_t kNothing = 0;
    nvm_write(g_nvm, SilabsConfig::kConfigKey_KvsStringKeyMap + slot, len ? bytes : &kNothing, len);
    if (slot != 0 && len != 0)
      keys.emplace_back(reinterpret_cast<const char*>(bytes),
                        strnlen(reinterpret_cast<const char*>(bytes), std::min<size_t>(len, 12)));
    at += 3 + len;
  }
  chip::DeviceLayer::Silabs::MigrationManager::GetMigrationInstance().applyMigrations();
  if (KeyValueStoreManagerImpl::LoadKeyMap() != CHIP_NO_ERROR) {
    fuzz_runtime::check_heap();
    return;
  }
  auto& kvs = KeyValueStoreMgrImpl();
  uint8_t value[16];
  for (const std::string& key : keys) {
    size_t read = 999;
    kvs._Get(key.c_str(), value, sizeof value, &read);
    if (read > sizeof value) fuzz_runtime::fail("a get delivered %zu bytes into %zu", read, sizeof value);
  }
  const uint8_t put[5] = {data[0], 1, 2, 3, 4};
  if (kvs._Put("fuzz/key", put, sizeof put) == CHIP_NO_ERROR) {
    size_t read = 0;
    if (kvs._Get("fuzz/key", value, sizeof value, &read) != CHIP_NO_ERROR || read != sizeof put ||
        memcmp(value, put, sizeof put) != 0) {
      fuzz_runtime::fail("a value put and reported stored does not read back");
    }
  }
  fuzz_runtime::check_heap();
}
