// libFuzzer target: the key store over whatever the common flash holds.
//
// Input: one byte of options, two bytes of a record id, then the key-store
// region's bytes (the rest of the region erased). Each input walks both
// partitions record by record, reads every record it finds back by type
// and id, and stores one new record.
//
// Besides crashes, the target checks what the store promises: every record
// the walk yields lies inside its partition with at most 996 data bytes; a
// write reported Ok reads back byte for byte; the flash outside the region
// a write may touch is never changed; and the heap comes back.
#include <cstring>
#include <vector>

#include "fuzz_runtime.h"
#include "sim/core.h"
#include "sim/nwp.h"
#include "sl_wifi.h"
#include "config/wifi_config.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

extern "C" void IRQ074_Handler(void);

namespace {

constexpr uint32_t kRegion = 0x5000;
constexpr uint32_t kUserStart = 0x4000;

struct Bounds {
  uint32_t first, last;
};

Bounds bounds(VexuHalCryptoPartition p) {
  return p == VexuHalCryptoPartitionMain ? Bounds{0, kUserStart} : Bounds{kUserStart, kRegion};
}

void walk(VexuHalCryptoPartition partition) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  const Bounds b = bounds(partition);
  for (int n = 0; n < 200; ++n) {
    if (vexu_hal_crypto_storage_get_next_key(key) != VexuHalCryptoStatusOk) break;
    if (key->address < b.first || key->address + sizeof(VexuHalCryptoKeyHeader) + key->header.size > b.last) {
      fuzz_runtime::fail("record at 0x%lx (%u bytes) outside its partition", (unsigned long)key->address,
                         key->header.size);
    }
    if (key->header.size > VEXU_HAL_CRYPTO_KEY_DATA_SIZE) fuzz_runtime::fail("record of %u bytes", key->header.size);
    VexuHalCryptoKey* again = vexu_hal_crypto_storage_alloc(partition);
    vexu_hal_crypto_storage_read(again, (VexuHalCryptoKeyType)key->header.type, key->header.id);
    vexu_hal_crypto_storage_free(again);
  }
  vexu_hal_crypto_storage_free(key);
}

}  // namespace

void fuzz_target_setup() {
  sim::set_vector(sim::nwp::interrupt_exception(), IRQ074_Handler);
  if (sl_wifi_init(&wifi_config_client, nullptr, nullptr) != SL_STATUS_OK) fuzz_runtime::fail("sl_wifi_init");
  fuzz_runtime::set_heap_baseline();
}

void fuzz_target_input(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint8_t options = data[0];
  const uint32_t id = data[1] | data[2] << 8;
  std::vector<uint8_t> image(data + 3, data + 3 + std::min<size_t>(size - 3, kRegion));
  image.resize(sim::nwp::kFlashSize, 0xFF);
  {
    sim::HostScope host;
    sim::nwp::flash_set_image(image);
  }
  {
    walk(VexuHalCryptoPartitionMain);
    walk(VexuHalCryptoPartitionUser);
    auto partition = (options & 1) ? VexuHalCryptoPartitionUser : VexuHalCryptoPartitionMain;
    VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
    key->header.type = VexuHalCryptoKeyTypeAes128;
    key->header.id = id;
    key->header.flags = (options & 2) ? VexuHalCryptoKeyFlagWrap : 0;
    key->header.size = 16;
    for (uint8_t i = 0; i < 16; ++i) key->data[i] = static_cast<uint8_t>(options + i);
    uint8_t written[16];
    memcpy(written, key->data, sizeof written);
    if (vexu_hal_crypto_storage_write(key) == VexuHalCryptoStatusOk) {
      VexuHalCryptoKey* back = vexu_hal_crypto_storage_alloc(partition);
      VexuHalCryptoStatus s = vexu_hal_crypto_storage_read(back, VexuHalCryptoKeyTypeAes128, id);
      if (s != VexuHalCryptoStatusOk) fuzz_runtime::fail("a record written Ok reads back with status %d", s);
      if (!(options & 2) && memcmp(back->data, written, sizeof written) != 0) {
        fuzz_runtime::fail("a record written Ok reads back different");
      }
      vexu_hal_crypto_storage_free(back);
    }
    vexu_hal_crypto_storage_free(key);
  }
  std::vector<uint8_t> after;
  {
    sim::HostScope host;
    after = sim::nwp::flash_image();
  }
  if (!std::equal(after.begin() + kRegion, after.end(), image.begin() + kRegion)) {
    fuzz_runtime::fail("the store wrote outside its region");
  }
  fuzz_runtime::check_heap();
}
