// The key store: keys, certificates, CSRs and Matter identity data as
// records in the network processor's common flash, appended into erased
// flash and looked up by type and id, each with a CRC-32.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned VEXU_HAL_CRYPTO_KEY_MAGIC = 0x44524156u;  // "DRAV" read as a big-endian number
constexpr unsigned VEXU_HAL_CRYPTO_KEY_DATA_SIZE = 996u;

typedef enum : uint8_t {
  VexuHalCryptoPartitionMain = 0,
  VexuHalCryptoPartitionUser = 1,
  VexuHalCryptoPartitionMax = 2,
} VexuHalCryptoPartition;

// A partition's place in the common flash: its first address and its last.
// A record ends no later than the last address, so the partition's very last
// byte is never used.
typedef struct {
  uint32_t first;
  uint32_t last;
} VexuHalCryptoPartitionBounds;

// Main 0x0000-0x3FFF (16 KiB), User 0x4000-0x4FFF (4 KiB), by partition.
constexpr VexuHalCryptoPartitionBounds VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionMax] = {
    {0x0000u, 0x3FFFu},
    {0x4000u, 0x4FFFu},
};

// The key store's region: both partitions, from offset 0.
constexpr unsigned VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE = 0x5000u;
static_assert(VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionMain].first == 0 &&
                  VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionUser].first ==
                      VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionMain].last + 1 &&
                  VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE ==
                      VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionUser].last + 1,
              "the partitions lie one after the other and fill the region");

typedef enum : uint32_t {
  VexuHalCryptoKeyTypeAes128 = 0,
  VexuHalCryptoKeyTypeAes192 = 1,
  VexuHalCryptoKeyTypeAes256 = 2,
  VexuHalCryptoKeyTypeHmacSha1 = 3,
  VexuHalCryptoKeyTypeHmacSha256 = 4,
  VexuHalCryptoKeyTypeHmacSha384 = 5,
  VexuHalCryptoKeyTypeHmacSha512 = 6,
  VexuHalCryptoKeyTypeEcdsaPriv224 = 7,
  VexuHalCryptoKeyTypeEcdsaPriv256 = 8,
  VexuHalCryptoKeyTypeEcdsaPub224 = 9,
  VexuHalCryptoKeyTypeEcdsaPub256 = 10,
  VexuHalCryptoKeyTypeCsrDerEcdsa256 = 11,
  VexuHalCryptoKeyTypeCrtDerEcdsa256 = 12,
  VexuHalCryptoKeyTypeMatterAttestation = 13,
  VexuHalCryptoKeyTypeMatterSetup = 14,
  VexuHalCryptoKeyTypeMatterDeviceInfo = 15,
  VexuHalCryptoKeyTypeNone = 0xFFFFFFFFu,
} VexuHalCryptoKeyType;

typedef enum : uint32_t {
  VexuHalCryptoKeyFlagWrap = 1,  // the data are the engine's wrapped form of the key
  VexuHalCryptoKeyFlagNone = 0xFFFFFFFFu,
} VexuHalCryptoKeyFlag;

typedef enum : uint8_t {
  VexuHalCryptoStatusOk = 0,
  VexuHalCryptoStatusFail = 1,
  VexuHalCryptoStatusFailWrite = 2,  // written, but the read-back differs
  VexuHalCryptoStatusStorageFull = 3,
  VexuHalCryptoStatusDuplicate = 4,
  VexuHalCryptoStatusNotFound = 5,
  VexuHalCryptoStatusErrorCrc = 6,
} VexuHalCryptoStatus;

// The 28 bytes stored in front of a record's data (little-endian, packed).
typedef struct __attribute__((packed)) {
  uint32_t magic_number;
  uint16_t reserved;  // 0xFFFF
  uint16_t size;
  uint32_t type;
  uint32_t flags;
  uint32_t id;
  uint32_t reserved1;  // 0xFFFFFFFF
  uint32_t crc32;
} VexuHalCryptoKeyHeader;

typedef struct {
  VexuHalCryptoKeyHeader header;
  VexuHalCryptoPartition partition;
  uint32_t address;  // of the stored header; 0xFFFFFFFF while not located
  uint16_t length;   // capacity of data
  uint8_t data[VEXU_HAL_CRYPTO_KEY_DATA_SIZE];
} VexuHalCryptoKey;

VexuHalCryptoKey* vexu_hal_crypto_storage_alloc(VexuHalCryptoPartition partition);
void vexu_hal_crypto_storage_free(VexuHalCryptoKey* key);
VexuHalCryptoStatus vexu_hal_crypto_storage_write(VexuHalCryptoKey* key);
// Stores records of one partition (1 to 4) one after another, each tested as
// `vexu_hal_crypto_storage_write` tests one, in a single flash write: all of
// them, or none when a test or the flash write fails (a read-back that
// differs, FailWrite, leaves them written). *failed is the index of the record
// a failure concerns (0 for the flash write itself).
VexuHalCryptoStatus vexu_hal_crypto_storage_write_all(VexuHalCryptoKey* const* keys, size_t count, size_t* failed);
VexuHalCryptoStatus vexu_hal_crypto_storage_read(VexuHalCryptoKey* key, VexuHalCryptoKeyType type, uint32_t id);
VexuHalCryptoStatus vexu_hal_crypto_storage_get_next_key(VexuHalCryptoKey* key);

// A walk over the record headers of one partition in flash order that reads
// the headers only and logs nothing, for a caller that needs the records'
// places (the `crypto dump` hides the data of secret records with it). It
// ends as the partition walk of the store does: at erased flash, at a header
// that would reach the partition's last address, or at a corrupt header.
typedef struct {
  VexuHalCryptoPartition partition;
  uint32_t next;                  // where the next header is read
  bool ended;                     // the list has ended: nothing more is read
  uint32_t address;               // of the header last read
  VexuHalCryptoKeyHeader header;  // the header last read
} VexuHalCryptoHeaderWalk;

void vexu_hal_crypto_storage_header_walk_begin(VexuHalCryptoHeaderWalk* walk, VexuHalCryptoPartition partition);
// Reads the next record's header into walk->header (its address in
// walk->address): Ok; NotFound once the list has ended; Fail when the flash
// read failed, with the platform's status in *flash_status (the walk stays
// where it was).
VexuHalCryptoStatus vexu_hal_crypto_storage_header_walk_next(VexuHalCryptoHeaderWalk* walk, uint32_t* flash_status);
VexuHalCryptoStatus vexu_hal_crypto_storage_gen_asymmetric_pub_key(VexuHalCryptoKey* key);
VexuHalCryptoStatus vexu_hal_crypto_storage_gen_csr_der_ecdsa256(VexuHalCryptoKey* key, const char* subject_name);
// The derivations above without storing: `out` (a fresh record) gets the
// public key, or the CSR, of `key`, in the key's partition.
VexuHalCryptoStatus vexu_hal_crypto_storage_derive_pub_key(const VexuHalCryptoKey* key, VexuHalCryptoKey* out);
VexuHalCryptoStatus vexu_hal_crypto_storage_derive_csr_der_ecdsa256(const VexuHalCryptoKey* key,
                                                                    const char* subject_name, VexuHalCryptoKey* out);
VexuHalCryptoStatus vexu_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

// The record's CRC: header bytes 0-23, then the 996-byte data area.
uint32_t vexu_hal_crypto_storage_crc(const VexuHalCryptoKey* key);

VEXU_EXTERN_C_END
