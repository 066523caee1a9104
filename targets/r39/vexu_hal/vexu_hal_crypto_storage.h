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
// `vexu_hal_crypto_storage_write` tests one, in a single flash write: all or,
// on a failure, none of them. *failed is the index of the record a failure
// concerns (0 for the flash write itself).
VexuHalCryptoStatus vexu_hal_crypto_storage_write_all(VexuHalCryptoKey* const* keys, size_t count, size_t* failed);
VexuHalCryptoStatus vexu_hal_crypto_storage_read(VexuHalCryptoKey* key, VexuHalCryptoKeyType type, uint32_t id);
VexuHalCryptoStatus vexu_hal_crypto_storage_get_next_key(VexuHalCryptoKey* key);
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
