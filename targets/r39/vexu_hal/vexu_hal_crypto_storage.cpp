// The key store in the network processor's common flash.
//
// A partition is a list of records: a 28-byte header, then `size` data bytes,
// the next header right after. Erased flash (magic 0xFFFFFFFF) ends the list;
// any other magic, or a size beyond the record's data area, is a corrupt
// store, which is never read as a record nor taken for free space. Records
// are written whole, header and data in one flash request (so are the
// records of a new key stored together), so a failed write leaves no header
// behind. The keys derived from a record (its public key, a certificate
// request) are made in vexu_hal_crypto_storage_derive.cpp.
#include "vexu_hal/vexu_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "config/crypto_config.h"
#include "toolbox_r39/crc32_calc.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_crypto_storage_internal.h"

static_assert(sizeof(VexuHalCryptoKeyHeader) == 28, "the stored header is 28 bytes");
static_assert(offsetof(VexuHalCryptoKeyHeader, size) == 6 && offsetof(VexuHalCryptoKeyHeader, type) == 8 &&
                  offsetof(VexuHalCryptoKeyHeader, flags) == 12 && offsetof(VexuHalCryptoKeyHeader, id) == 16 &&
                  offsetof(VexuHalCryptoKeyHeader, reserved1) == 20 && offsetof(VexuHalCryptoKeyHeader, crc32) == 24,
              "the stored header's layout");

namespace {

using vexu_hal_crypto_storage_detail::check_record;
using vexu_hal_crypto_storage_detail::wipe_and_free;

constexpr uint32_t kHeaderSize = sizeof(VexuHalCryptoKeyHeader);
constexpr uint32_t kCrcHeaderBytes = offsetof(VexuHalCryptoKeyHeader, crc32);
constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kUnlocated = 0xFFFFFFFFu;
constexpr int kTrngCalls = 10;

VexuHalCryptoPartitionBounds bounds_of(VexuHalCryptoPartition partition) {
  if (partition >= VexuHalCryptoPartitionMax) {
    VEXU_LOG_E(TAG, "Unsupported partition for key storage: %d", (int)partition);
    vexu_crash("Fatal Error");
  }
  return VEXU_HAL_CRYPTO_PARTITION_BOUNDS[partition];
}

bool is_hmac(uint32_t type) { return type >= VexuHalCryptoKeyTypeHmacSha1 && type <= VexuHalCryptoKeyTypeHmacSha512; }

// The size the record has in flash once its data are wrapped (or not).
uint32_t stored_size(const VexuHalCryptoKey* key) {
  uint32_t size = key->header.size;
  if ((key->header.flags & VexuHalCryptoKeyFlagWrap) == 0) return size;
  uint32_t rounded = (size + 15u) / 16u * 16u;
  if (is_hmac(key->header.type)) {
    auto mode = (VexuHalCryptoHmacShaMode)(key->header.type - VexuHalCryptoKeyTypeHmacSha1);
    uint32_t padded = (uint32_t)vexu_hal_crypto_hmac_wrapped_size(size, mode);
    return padded > rounded ? padded : rounded;
  }
  return rounded;
}

void log_read_failure(sl_status_t status) {
  VEXU_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx\r\n", (unsigned long)status);
}

bool read_flash(uint32_t address, void* out, uint32_t length) {
  sl_status_t status = sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(out));
  if (status != SL_STATUS_OK) {
    log_read_failure(status);
    return false;
  }
  return true;
}

// What lies at a position of a partition's list.
enum class Place { Record, End, Limit, ReadFailed, Corrupt };

// Reads the header at `address` of a partition whose last address is `last`,
// logging nothing; *status is the flash read's status.
Place read_header(uint32_t address, uint32_t last, VexuHalCryptoKeyHeader* header, sl_status_t* status) {
  *status = SL_STATUS_OK;
  if (address + kHeaderSize >= last) return Place::Limit;
  *status = sl_si91x_command_to_read_common_flash(address, kHeaderSize, reinterpret_cast<uint8_t*>(header));
  if (*status != SL_STATUS_OK) return Place::ReadFailed;
  if (header->magic_number == kErased) return Place::End;
  if (header->magic_number != VEXU_HAL_CRYPTO_KEY_MAGIC || header->size > VEXU_HAL_CRYPTO_KEY_DATA_SIZE) {
    return Place::Corrupt;
  }
  return Place::Record;
}

// read_header with the store's log lines for a failed read and a corrupt
// header.
Place read_header_logged(uint32_t address, uint32_t last, VexuHalCryptoKeyHeader* header) {
  sl_status_t status = SL_STATUS_OK;
  const Place place = read_header(address, last, header, &status);
  if (place == Place::ReadFailed) log_read_failure(status);
  if (place == Place::Corrupt) VEXU_LOG_E(TAG, "Corrupt key storage header at 0x%08lx", (unsigned long)address);
  return place;
}

enum class Walk { Found, End, Limit, Fail };

// Walks the partition from its first record. Stops at a record whose header
// `stop` takes, at the end of the list, when a header would reach the
// partition's last address, or on a failure. *address is the last position.
template <typename Stop>
Walk walk(VexuHalCryptoPartition partition, Stop stop, uint32_t* address, VexuHalCryptoKeyHeader* header) {
  const VexuHalCryptoPartitionBounds b = bounds_of(partition);
  for (uint32_t a = b.first;; a += kHeaderSize + header->size) {
    *address = a;
    switch (read_header_logged(a, b.last, header)) {
      case Place::Limit: return Walk::Limit;
      case Place::End: return Walk::End;
      case Place::ReadFailed:
      case Place::Corrupt: return Walk::Fail;
      case Place::Record: break;
    }
    if (stop(*header)) return Walk::Found;
  }
}

bool same_record(const VexuHalCryptoKeyHeader& a, const VexuHalCryptoKeyHeader& b) {
  return a.type == b.type && a.id == b.id;
}

// Reads the record whose header is at `address` into `key` (data beyond its
// size zero).
bool load(VexuHalCryptoKey* key, uint32_t address, const VexuHalCryptoKeyHeader& header) {
  key->header = header;
  memset(key->data, 0, sizeof key->data);
  if (header.size != 0 && !read_flash(address + kHeaderSize, key->data, header.size)) return false;
  return true;
}

VexuHalCryptoStatus check_key_slot_is_free(uint32_t address_start, uint32_t length) {
  auto* scratch = static_cast<uint8_t*>(calloc(1, length));
  VexuHalCryptoStatus status = VexuHalCryptoStatusOk;
  if (!read_flash(address_start, scratch, length)) {
    status = VexuHalCryptoStatusFail;
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      if (scratch[i] != 0xFF) {
        status = VexuHalCryptoStatusFail;
        break;
      }
    }
  }
  wipe_and_free(scratch, length);
  return status;
}

// The most records stored together.
constexpr size_t kMaxSet = 4;

// Finds the place of the records `keys` (stored sizes `sizes`) one after
// another at the end of their partition's list, testing each in turn as
// storing it alone would: its type and id already there (in flash or earlier
// in the set) gives Duplicate, passing the last address StorageFull, flash
// that is not erased Fail. *failed is the record a failure concerns.
VexuHalCryptoStatus find_empty_slot(VexuHalCryptoKey* const* keys, size_t count, const uint32_t* sizes,
                                    uint32_t* address, size_t* failed) {
  const VexuHalCryptoPartitionBounds b = bounds_of(keys[0]->partition);
  bool duplicate[kMaxSet] = {};
  const auto note = [&](const VexuHalCryptoKeyHeader& header) {
    for (size_t i = 0; i < count; ++i) duplicate[i] = duplicate[i] || same_record(header, keys[i]->header);
    return duplicate[0];
  };
  *failed = 0;
  VexuHalCryptoKeyHeader header;
  switch (walk(keys[0]->partition, note, address, &header)) {
    case Walk::Found: return VexuHalCryptoStatusDuplicate;
    case Walk::Fail: return VexuHalCryptoStatusFail;
    case Walk::Limit: return VexuHalCryptoStatusStorageFull;
    case Walk::End: break;
  }
  for (uint32_t i = 0, a = *address; i < count; a += kHeaderSize + sizes[i], ++i) {
    *failed = i;
    for (size_t j = 0; j < i; ++j) duplicate[i] = duplicate[i] || same_record(keys[j]->header, keys[i]->header);
    if (duplicate[i]) return VexuHalCryptoStatusDuplicate;
    if (a + kHeaderSize >= b.last) return VexuHalCryptoStatusStorageFull;
    if (a + kHeaderSize + sizes[i] > b.last) {
      VEXU_LOG_E(TAG, "Key exceeds storage limits");
      return VexuHalCryptoStatusStorageFull;
    }
    const VexuHalCryptoStatus status = check_key_slot_is_free(a, kHeaderSize + sizes[i]);
    if (status != VexuHalCryptoStatusOk) return status;
  }
  return VexuHalCryptoStatusOk;
}

// Wraps the record's data in place; `size` becomes the stored size.
bool wrap_in_place(VexuHalCryptoKey* key, uint32_t wrapped_size) {
  auto* scratch = static_cast<uint8_t*>(calloc(1, wrapped_size));
  bool ok;
  uint32_t new_size = wrapped_size;
  if (is_hmac(key->header.type)) {
    auto mode = (VexuHalCryptoHmacShaMode)(key->header.type - VexuHalCryptoKeyTypeHmacSha1);
    size_t length = 0;
    ok = vexu_hal_crypto_hmac_wrap_key_checked(key->header.size, key->data, mode, scratch, &length) &&
         length <= wrapped_size;
    new_size = (uint32_t)length;
  } else {
    ok = vexu_hal_crypto_wrap_key_checked(key->header.size, key->data, scratch);
  }
  if (ok) {
    memcpy(key->data, scratch, new_size);
    key->header.size = (uint16_t)new_size;
  }
  wipe_and_free(scratch, wrapped_size);
  return ok;
}

}  // namespace

extern "C" {

uint32_t vexu_hal_crypto_storage_crc(const VexuHalCryptoKey* key) {
  uint32_t crc = crc32_calc_buffer(0, &key->header, kCrcHeaderBytes);
  return crc32_calc_buffer(crc, key->data, VEXU_HAL_CRYPTO_KEY_DATA_SIZE);
}

VexuHalCryptoKey* vexu_hal_crypto_storage_alloc(VexuHalCryptoPartition partition) {
  auto* key = static_cast<VexuHalCryptoKey*>(calloc(1, sizeof(VexuHalCryptoKey)));
  key->header.magic_number = VEXU_HAL_CRYPTO_KEY_MAGIC;
  key->header.reserved = 0xFFFF;
  key->header.reserved1 = 0xFFFFFFFFu;
  key->partition = partition;
  key->address = kUnlocated;
  key->length = VEXU_HAL_CRYPTO_KEY_DATA_SIZE;
  return key;
}

void vexu_hal_crypto_storage_free(VexuHalCryptoKey* key) {
  vexu_check(key != NULL);
  wipe_and_free(key, sizeof *key);
}

VexuHalCryptoStatus vexu_hal_crypto_storage_write(VexuHalCryptoKey* key) {
  size_t failed = 0;
  return vexu_hal_crypto_storage_write_all(&key, 1, &failed);
}

VexuHalCryptoStatus vexu_hal_crypto_storage_write_all(VexuHalCryptoKey* const* keys, size_t count, size_t* failed) {
  vexu_check(keys != NULL && failed != NULL);
  vexu_check(count >= 1 && count <= kMaxSet);
  for (size_t i = 0; i < count; ++i) {
    check_record(keys[i]);
    vexu_check(keys[i]->header.size <= keys[i]->length);
    vexu_check(keys[i]->partition == keys[0]->partition);
  }
  // Each place must hold its record as it will be stored: wrapping lengthens it.
  uint32_t sizes[kMaxSet];
  for (size_t i = 0; i < count; ++i) {
    *failed = i;
    if (keys[i]->header.size == 0) {
      VEXU_LOG_E(TAG, "Key of size 0 cannot be stored");
      return VexuHalCryptoStatusFail;
    }
    sizes[i] = stored_size(keys[i]);
    if (sizes[i] > keys[i]->length) {
      VEXU_LOG_E(TAG, "Wrapped key exceeds record size");
      return VexuHalCryptoStatusFail;
    }
  }
  uint32_t address = kUnlocated;
  VexuHalCryptoStatus status = find_empty_slot(keys, count, sizes, &address, failed);
  const VexuHalCryptoKeyHeader& refused = keys[*failed]->header;
  switch (status) {
    case VexuHalCryptoStatusOk: break;
    case VexuHalCryptoStatusDuplicate:
      VEXU_LOG_E(TAG, "Key with type %d and id 0x%08lx already exists", (int)refused.type, (unsigned long)refused.id);
      return status;
    case VexuHalCryptoStatusStorageFull: VEXU_LOG_E(TAG, "No free space for key storage"); return status;
    default: VEXU_LOG_E(TAG, "Failed to find a clean place for key storage: %d", (int)status); return status;
  }
  uint32_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    VexuHalCryptoKey* key = keys[i];
    *failed = i;
    if ((key->header.flags & VexuHalCryptoKeyFlagWrap) != 0 && !wrap_in_place(key, sizes[i])) {
      return VexuHalCryptoStatusFail;
    }
    key->header.crc32 = vexu_hal_crypto_storage_crc(key);
    total += kHeaderSize + key->header.size;
  }

  // One flash request for the whole set: a failed one stores nothing. (A key
  // with its public key, CSR and wrapped form takes at most 1177 bytes, one
  // piece of the processor's 1400-byte requests.)
  auto* image = static_cast<uint8_t*>(calloc(1, total));
  for (size_t i = 0, at = 0; i < count; at += kHeaderSize + keys[i]->header.size, ++i) {
    memcpy(image + at, &keys[i]->header, kHeaderSize);
    memcpy(image + at + kHeaderSize, keys[i]->data, keys[i]->header.size);
  }
  sl_status_t written = sl_si91x_command_to_write_common_flash(address, image, total, 0);
  wipe_and_free(image, total);
  *failed = 0;
  if (written != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx\r\n", (unsigned long)written);
    return VexuHalCryptoStatusFail;
  }
  for (size_t i = 0, at = 0; i < count; at += kHeaderSize + keys[i]->header.size, ++i) {
    keys[i]->address = address + (uint32_t)at;
  }

  VexuHalCryptoKey* check = vexu_hal_crypto_storage_alloc(keys[0]->partition);
  for (size_t i = 0; i < count && status == VexuHalCryptoStatusOk; ++i) {
    const VexuHalCryptoKey* key = keys[i];
    *failed = i;
    if (!read_flash(key->address, &check->header, kHeaderSize) ||
        (check->header.size <= VEXU_HAL_CRYPTO_KEY_DATA_SIZE && !load(check, key->address, check->header))) {
      status = VexuHalCryptoStatusFail;
    } else if (memcmp(&check->header, &key->header, kHeaderSize) != 0 ||
               memcmp(check->data, key->data, VEXU_HAL_CRYPTO_KEY_DATA_SIZE) != 0) {
      VEXU_LOG_E(TAG, "Failed to write key\r\n");
      status = VexuHalCryptoStatusFailWrite;
    }
  }
  vexu_hal_crypto_storage_free(check);
  if (status == VexuHalCryptoStatusOk) *failed = 0;
  return status;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_read(VexuHalCryptoKey* key, VexuHalCryptoKeyType type, uint32_t id) {
  check_record(key);
  VexuHalCryptoKeyHeader header;
  uint32_t address = kUnlocated;
  const auto wanted = [type, id](const VexuHalCryptoKeyHeader& h) { return h.type == type && h.id == id; };
  Walk result = walk(key->partition, wanted, &address, &header);
  key->address = address;
  if (result == Walk::Fail) return VexuHalCryptoStatusFail;
  if (result != Walk::Found) return VexuHalCryptoStatusNotFound;
  if (!load(key, address, header)) return VexuHalCryptoStatusFail;
  if (vexu_hal_crypto_storage_crc(key) != key->header.crc32) {
    VEXU_LOG_E(TAG, "Error: Key CRC32 mismatch for read key\r\n");
    return VexuHalCryptoStatusErrorCrc;
  }
  return VexuHalCryptoStatusOk;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_get_next_key(VexuHalCryptoKey* key) {
  check_record(key);
  const VexuHalCryptoPartitionBounds b = bounds_of(key->partition);
  uint32_t next = key->address == kUnlocated ? b.first : key->address + kHeaderSize + key->header.size;
  VexuHalCryptoKeyHeader header;
  switch (read_header_logged(next, b.last, &header)) {
    case Place::Limit: return VexuHalCryptoStatusStorageFull;
    case Place::End: return VexuHalCryptoStatusNotFound;
    case Place::ReadFailed:
    case Place::Corrupt: return VexuHalCryptoStatusFail;
    case Place::Record: break;
  }
  if (!load(key, next, header)) return VexuHalCryptoStatusFail;
  key->address = next;
  return VexuHalCryptoStatusOk;
}

void vexu_hal_crypto_storage_header_walk_begin(VexuHalCryptoHeaderWalk* walk, VexuHalCryptoPartition partition) {
  vexu_check(walk != NULL);
  memset(walk, 0, sizeof *walk);
  walk->partition = partition;
  walk->next = bounds_of(partition).first;
  walk->address = kUnlocated;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_header_walk_next(VexuHalCryptoHeaderWalk* walk, uint32_t* flash_status) {
  vexu_check(walk != NULL && flash_status != NULL);
  *flash_status = SL_STATUS_OK;
  if (walk->ended) return VexuHalCryptoStatusNotFound;
  VexuHalCryptoKeyHeader header;
  sl_status_t status = SL_STATUS_OK;
  const Place place = read_header(walk->next, bounds_of(walk->partition).last, &header, &status);
  if (place == Place::ReadFailed) {
    *flash_status = status;
    return VexuHalCryptoStatusFail;
  }
  if (place != Place::Record) {
    walk->ended = true;
    return VexuHalCryptoStatusNotFound;
  }
  walk->header = header;
  walk->address = walk->next;
  walk->next += kHeaderSize + header.size;
  return VexuHalCryptoStatusOk;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
  vexu_check(buf != NULL);
  vexu_check(size >= 1 && size <= 1024);
  sl_status_t status = sl_si91x_trng_entropy();
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to check TRNG entropy: 0x%08lx\r\n", (unsigned long)status);
    return VexuHalCryptoStatusFail;
  }
  uint32_t trng_key[4];
  memcpy(trng_key, crypto_config_trng_key, sizeof trng_key);
  status = sl_si91x_trng_program_key(trng_key, 4);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to program TRNG key: 0x%08lx\r\n", (unsigned long)status);
    return VexuHalCryptoStatusFail;
  }
  for (int call = 0; call < kTrngCalls; ++call) {
    status = sl_si91x_trng_get_random_num(buf, (uint16_t)size);
    if (status != SL_STATUS_TRNG_DUPLICATE_ENTROPY) break;
  }
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(TAG, "Failed to get random numbers: 0x%08lx\r\n", (unsigned long)status);
    return VexuHalCryptoStatusFail;
  }
  return VexuHalCryptoStatusOk;
}

}  // extern "C"
