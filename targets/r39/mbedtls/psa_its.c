/*
 * The internal trusted storage under mbedTLS's PSA storage layer. This
 * firmware keeps no PSA key across a reset, so the storage holds only what
 * the core writes about keys in a driver's location (the driver's own data
 * and the record of a key creation or destruction in progress), in RAM.
 * A persistent key file is refused: importing a persistent key fails (with
 * PSA_ERROR_DATA_INVALID) and stores nothing.
 *
 * mbedTLS's own test suites (on the host) store persistent keys: built with
 * PSA_ITS_SUITES, the same storage takes every file, as large as the largest
 * key file, and more of them.
 */
#include <string.h>

#include "mbedtls/platform_util.h"
#include "psa_crypto_its.h"
#include "psa_crypto_se.h"
#include "psa_crypto_storage.h"

#ifdef PSA_ITS_SUITES
#define ITS_ENTRIES 16
/* The largest key file: the key's data after its header. */
#define ITS_ENTRY_SIZE (PSA_CRYPTO_MAX_STORAGE_SIZE + 64)
#else
#define ITS_ENTRIES 4
#define ITS_ENTRY_SIZE 64
#endif

typedef struct {
  int used;
  psa_storage_uid_t uid;
  uint32_t size;
  psa_storage_create_flags_t flags;
  unsigned char data[ITS_ENTRY_SIZE];
} its_entry;

static its_entry its_entries[ITS_ENTRIES];

#ifndef PSA_ITS_SUITES
static int its_is_bookkeeping(psa_storage_uid_t uid) {
  return uid == PSA_CRYPTO_ITS_TRANSACTION_UID ||
         (uid >= PSA_CRYPTO_SE_DRIVER_ITS_UID_BASE && uid <= PSA_CRYPTO_SE_DRIVER_ITS_UID_BASE + PSA_MAX_SE_LOCATION);
}
#endif

static its_entry *its_find(psa_storage_uid_t uid) {
  size_t i;
  for (i = 0; i < ITS_ENTRIES; i++) {
    if (its_entries[i].used && its_entries[i].uid == uid) {
      return &its_entries[i];
    }
  }
  return NULL;
}

psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t *p_info) {
  const its_entry *entry = its_find(uid);
  if (entry == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  p_info->size = entry->size;
  p_info->flags = entry->flags;
  return PSA_SUCCESS;
}

psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t data_offset, uint32_t data_length, void *p_data,
                         size_t *p_data_length) {
  const its_entry *entry = its_find(uid);
  uint32_t available;
  if (entry == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  if (data_offset > entry->size) {
    return PSA_ERROR_INVALID_ARGUMENT;
  }
  available = entry->size - data_offset;
  if (data_length > available) {
    data_length = available;
  }
  if (data_length != 0) {
    memcpy(p_data, entry->data + data_offset, data_length);
  }
  if (p_data_length != NULL) {
    *p_data_length = data_length;
  }
  return PSA_SUCCESS;
}

psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t data_length, const void *p_data,
                         psa_storage_create_flags_t create_flags) {
  its_entry *entry;
  size_t i;
#ifndef PSA_ITS_SUITES
  if (!its_is_bookkeeping(uid)) {
    return PSA_ERROR_NOT_SUPPORTED;
  }
#endif
  if (data_length > ITS_ENTRY_SIZE) {
    return PSA_ERROR_INSUFFICIENT_STORAGE;
  }
  entry = its_find(uid);
  for (i = 0; entry == NULL && i < ITS_ENTRIES; i++) {
    if (!its_entries[i].used) {
      entry = &its_entries[i];
    }
  }
  if (entry == NULL) {
    return PSA_ERROR_INSUFFICIENT_STORAGE;
  }
  entry->used = 1;
  entry->uid = uid;
  entry->size = data_length;
  entry->flags = create_flags;
  if (data_length != 0) {
    memcpy(entry->data, p_data, data_length);
  }
  return PSA_SUCCESS;
}

psa_status_t psa_its_remove(psa_storage_uid_t uid) {
  its_entry *entry = its_find(uid);
  if (entry == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  mbedtls_platform_zeroize(entry, sizeof(*entry));
  return PSA_SUCCESS;
}
