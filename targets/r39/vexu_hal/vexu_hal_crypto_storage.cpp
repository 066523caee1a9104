// The key store in the network processor's common flash.
//
// A partition is a list of records: a 28-byte header, then `size` data bytes,
// the next header right after. Erased flash (magic 0xFFFFFFFF) ends the list;
// any other magic, or a size beyond the record's data area, is a corrupt
// store, which is never read as a record nor taken for free space. Records
// are written whole, header and data in one flash request (so are the
// records of a new key stored together), so a failed write leaves no header
// behind.
#include "vexu_hal/vexu_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

// The firmware's mbedTLS configuration (also for builds that do not pass it).
#ifndef MBEDTLS_CONFIG_FILE
#define MBEDTLS_CONFIG_FILE "mbedtls_config.h"
#endif

#include "config/crypto_config.h"
#include "toolbox_r39/crc32_calc.h"
#include "mbedtls/asn1write.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_crypto.h"

#define TAG "VexuHalCryptoStorage"

static_assert(sizeof(VexuHalCryptoKeyHeader) == 28, "the stored header is 28 bytes");
static_assert(offsetof(VexuHalCryptoKeyHeader, size) == 6 && offsetof(VexuHalCryptoKeyHeader, type) == 8 &&
                  offsetof(VexuHalCryptoKeyHeader, flags) == 12 && offsetof(VexuHalCryptoKeyHeader, id) == 16 &&
                  offsetof(VexuHalCryptoKeyHeader, reserved1) == 20 && offsetof(VexuHalCryptoKeyHeader, crc32) == 24,
              "the stored header's layout");

namespace {

constexpr uint32_t kHeaderSize = sizeof(VexuHalCryptoKeyHeader);
constexpr uint32_t kCrcHeaderBytes = offsetof(VexuHalCryptoKeyHeader, crc32);
constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kUnlocated = 0xFFFFFFFFu;
constexpr size_t kCsrBufferSize = 2048;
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

void wipe_and_free(void* buffer, size_t size) {
  memset(buffer, 0, size);
  free(buffer);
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

void check_record(const VexuHalCryptoKey* key) {
  vexu_check(key != NULL);
  vexu_check(key->header.magic_number == VEXU_HAL_CRYPTO_KEY_MAGIC);
}

bool psa_ready() {
  psa_status_t status = psa_crypto_init();
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "PSA crypto library initialization failed with error: %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "PSA crypto library initialization Success");
  return true;
}

bool import_key(const VexuHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, bits);
  psa_extend_key_usage_flags(&usage);
  psa_set_key_usage_flags(&attributes, usage);
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, id);
  psa_reset_key_attributes(&attributes);
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "Import Key failed with error: status %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "Import Key success");
  return true;
}

bool destroy_key(psa_key_id_t id) {
  psa_status_t status = psa_destroy_key(id);
  if (status != PSA_SUCCESS) {
    VEXU_LOG_E(TAG, "Destroy Key failed with error : %ld", (long)status);
    return false;
  }
  VEXU_LOG_D(TAG, "Destroy Key Success");
  return true;
}

// ecdsa-with-SHA256 as an AlgorithmIdentifier: as mbedTLS 2.28's writer
// makes it, with a NULL parameter, and as the algorithm is defined, without
// parameters (RFC 5758).
constexpr uint8_t kEcdsaSha256WithNull[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02, 0x05, 0x00};
constexpr uint8_t kEcdsaSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

}  // namespace

// The signature covers only the request info, which stays as it is.
bool drop_null_parameter(uint8_t* buffer, size_t size, int* length) {
  if (*length < 0 || static_cast<size_t>(*length) > size) return false;
  uint8_t* const end = buffer + size;
  uint8_t* p = end - *length;
  size_t body = 0, info = 0, algorithm = 0, signature_bits = 0;
  // SEQUENCE { info SEQUENCE, algorithm SEQUENCE, signature BIT STRING }, filling the bytes exactly.
  if (mbedtls_asn1_get_tag(&p, end, &body, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 || p + body != end) {
    return false;
  }
  uint8_t* const info_start = p;
  if (mbedtls_asn1_get_tag(&p, end, &info, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  p += info;
  uint8_t* const algorithm_start = p;
  if (mbedtls_asn1_get_tag(&p, end, &algorithm, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  p += algorithm;
  const uint8_t* const signature = p;
  if (mbedtls_asn1_get_tag(&p, end, &signature_bits, MBEDTLS_ASN1_BIT_STRING) != 0 || p + signature_bits != end) {
    return false;
  }
  const size_t algorithm_size = static_cast<size_t>(signature - algorithm_start);
  // Already in the algorithm's defined form, or another algorithm: as it is.
  if (algorithm_size != sizeof kEcdsaSha256WithNull ||
      memcmp(algorithm_start, kEcdsaSha256WithNull, sizeof kEcdsaSha256WithNull) != 0) {
    return true;
  }
  const size_t info_size = static_cast<size_t>(algorithm_start - info_start);
  const size_t signature_size = static_cast<size_t>(end - signature);
  // The new form is shorter and ends where the old one did: the parts it
  // keeps are copied out first.
  auto* kept = static_cast<uint8_t*>(calloc(1, info_size + signature_size));
  memcpy(kept, info_start, info_size);
  memcpy(kept + info_size, signature, signature_size);
  uint8_t* w = end - signature_size;
  memcpy(w, kept + info_size, signature_size);
  w -= sizeof kEcdsaSha256;
  memcpy(w, kEcdsaSha256, sizeof kEcdsaSha256);
  w -= info_size;
  memcpy(w, kept, info_size);
  free(kept);
  const size_t new_body = info_size + sizeof kEcdsaSha256 + signature_size;
  if (mbedtls_asn1_write_len(&w, buffer, new_body) < 0 ||
      mbedtls_asn1_write_tag(&w, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) < 0) {
    return false;
  }
  *length = static_cast<int>(end - w);
  return true;
}

namespace {

// Every attribute of a parsed name has a value. mbedTLS takes "O=" for an
// attribute without one, and its writer cannot encode that (nor may a name
// hold an empty attribute value).
bool values_present(const mbedtls_asn1_named_data* name) {
  for (; name != NULL; name = name->next) {
    if (name->val.p == NULL || name->val.len == 0) return false;
  }
  return true;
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
    case VexuHalCryptoStatusStorageFull:
      VEXU_LOG_E(TAG, "No free space for key storage");
      return status;
    default:
      VEXU_LOG_E(TAG, "Failed to find a clean place for key storage: %d", (int)status);
      return status;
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

VexuHalCryptoStatus vexu_hal_crypto_storage_gen_asymmetric_pub_key(VexuHalCryptoKey* key) {
  check_record(key);
  VexuHalCryptoKey* pub = vexu_hal_crypto_storage_alloc(key->partition);
  VexuHalCryptoStatus status = vexu_hal_crypto_storage_derive_pub_key(key, pub);
  if (status == VexuHalCryptoStatusOk) status = vexu_hal_crypto_storage_write(pub);
  vexu_hal_crypto_storage_free(pub);
  return status;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_derive_pub_key(const VexuHalCryptoKey* key, VexuHalCryptoKey* pub) {
  check_record(key);
  check_record(pub);
  const uint32_t type = key->header.type;
  vexu_check(type == VexuHalCryptoKeyTypeEcdsaPriv224 || type == VexuHalCryptoKeyTypeEcdsaPriv256);
  const bool p224 = type == VexuHalCryptoKeyTypeEcdsaPriv224;
  pub->partition = key->partition;
  pub->header.id = key->header.id;
  pub->header.flags = key->header.flags & ~(uint32_t)VexuHalCryptoKeyFlagWrap;
  pub->header.type = p224 ? VexuHalCryptoKeyTypeEcdsaPub224 : VexuHalCryptoKeyTypeEcdsaPub256;
  pub->header.size = p224 ? 57 : 65;

  VexuHalCryptoStatus status = VexuHalCryptoStatusFail;
  psa_key_id_t id = 0;
  if (psa_ready() && import_key(key, p224 ? 224 : 256, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id)) {
    size_t exported = 0;
    psa_status_t result = psa_export_public_key(id, pub->data, pub->header.size, &exported);
    bool destroyed = destroy_key(id);
    if (result != PSA_SUCCESS) {
      VEXU_LOG_E(TAG, "Exporting a Public Key from Private key Failed with error: %ld", (long)result);
    } else {
      VEXU_LOG_D(TAG, "Export Public Key from Private Key Success");
      vexu_check(exported == pub->header.size);
      if (destroyed) status = VexuHalCryptoStatusOk;
    }
  }
  return status;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_gen_csr_der_ecdsa256(VexuHalCryptoKey* key, const char* subject_name) {
  check_record(key);
  VexuHalCryptoKey* csr = vexu_hal_crypto_storage_alloc(key->partition);
  VexuHalCryptoStatus status = vexu_hal_crypto_storage_derive_csr_der_ecdsa256(key, subject_name, csr);
  if (status == VexuHalCryptoStatusOk) status = vexu_hal_crypto_storage_write(csr);
  vexu_hal_crypto_storage_free(csr);
  return status;
}

VexuHalCryptoStatus vexu_hal_crypto_storage_derive_csr_der_ecdsa256(const VexuHalCryptoKey* key,
                                                                    const char* subject_name, VexuHalCryptoKey* csr) {
  check_record(key);
  check_record(csr);
  vexu_check(key->header.type == VexuHalCryptoKeyTypeEcdsaPriv256);
  vexu_check(key->header.size == 32);
  vexu_check((key->header.flags & VexuHalCryptoKeyFlagWrap) == 0);
  auto* buffer = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
  csr->partition = key->partition;
  VexuHalCryptoStatus status = VexuHalCryptoStatusFail;
  psa_key_id_t id = 0;
  bool imported = false;
  mbedtls_x509write_csr writer;
  mbedtls_pk_context pk;
  mbedtls_x509write_csr_init(&writer);
  mbedtls_pk_init(&pk);
  do {
    if (!psa_ready()) break;
    imported = import_key(key, 256,
                          PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE | PSA_KEY_USAGE_SIGN_HASH |
                              PSA_KEY_USAGE_VERIFY_HASH,
                          &id);
    if (!imported) break;
    int rc = mbedtls_x509write_csr_set_subject_name(&writer, subject_name);
    if (rc == 0 && !values_present(writer.subject)) rc = MBEDTLS_ERR_X509_INVALID_NAME;
    if (rc != 0) {
      VEXU_LOG_E(TAG, "Failed to set subject name for CSR: %d", rc);
      break;
    }
    VEXU_LOG_D(TAG, "Subject name set for CSR: %s", subject_name);
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    rc = mbedtls_pk_setup_opaque(&pk, id);
    if (rc != 0) {
      VEXU_LOG_E(TAG, "Failed to setup key context for CSR: %d", rc);
      break;
    }
    VEXU_LOG_D(TAG, "Key context setup for CSR");
    mbedtls_x509write_csr_set_key(&writer, &pk);
    int length = mbedtls_x509write_csr_der(&writer, buffer, kCsrBufferSize, NULL, NULL);
    if (length < 0) {
      VEXU_LOG_E(TAG, "Failed to generate CSR DER: %d", length);
      break;
    }
    VEXU_LOG_D(TAG, "CSR DER generated successfully");
    if (!drop_null_parameter(buffer, kCsrBufferSize, &length)) {
      VEXU_LOG_E(TAG, "Unexpected CSR DER form");
      break;
    }
    if ((uint32_t)length > VEXU_HAL_CRYPTO_KEY_DATA_SIZE) {
      VEXU_LOG_E(TAG, "CSR too large");
      break;
    }
    csr->header.size = (uint16_t)length;
    csr->header.type = VexuHalCryptoKeyTypeCsrDerEcdsa256;
    csr->header.id = key->header.id;
    memcpy(csr->data, buffer + kCsrBufferSize - length, (size_t)length);
    status = VexuHalCryptoStatusOk;
  } while (false);
  mbedtls_x509write_csr_free(&writer);
  mbedtls_pk_free(&pk);
  if (imported && !destroy_key(id) && status == VexuHalCryptoStatusOk) status = VexuHalCryptoStatusFail;
  wipe_and_free(buffer, kCsrBufferSize);
  return status;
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
