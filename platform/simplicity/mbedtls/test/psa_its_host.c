/*
 * mbedTLS's own test suites store persistent PSA keys, which the firmware's
 * storage refuses: they get this unrestricted in-memory storage instead,
 * linked ahead of the library's.
 */
#include <stdlib.h>
#include <string.h>

#include "psa_crypto_its.h"

/* Keeps stored items in one singly linked list of heap nodes, each owning its data buffer. The
   four storage calls all look an item up through its_find, and the link it returns lets set append
   and remove unlink without treating the list head specially. */
typedef struct its_file {
  struct its_file *next;
  psa_storage_uid_t uid;
  uint32_t size;
  psa_storage_create_flags_t flags;
  unsigned char *data;
} its_file;

static its_file *its_files;

/* Returns the address of the link to the match, or of the final NULL link when none matches, so
   the result is never NULL. */
static its_file **its_find(psa_storage_uid_t uid) {
  its_file **at = &its_files;
  while (*at != NULL && (*at)->uid != uid) {
    at = &(*at)->next;
  }
  return at;
}

psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t *p_info) {
  const its_file *file = *its_find(uid);
  if (file == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  p_info->size = file->size;
  p_info->flags = file->flags;
  return PSA_SUCCESS;
}

psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t data_offset, uint32_t data_length, void *p_data,
                         size_t *p_data_length) {
  const its_file *file = *its_find(uid);
  if (file == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  if (data_offset > file->size) {
    return PSA_ERROR_INVALID_ARGUMENT;
  }
  /* A read past the end is shortened, not refused: offset 6, length 10 on 8 bytes copies 2. The
     check above keeps the subtraction from wrapping. */
  if (data_length > file->size - data_offset) {
    data_length = file->size - data_offset;
  }
  if (data_length != 0) {
    memcpy(p_data, file->data + data_offset, data_length);
  }
  if (p_data_length != NULL) {
    *p_data_length = data_length;
  }
  return PSA_SUCCESS;
}

psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t data_length, const void *p_data,
                         psa_storage_create_flags_t create_flags) {
  its_file **at = its_find(uid);
  /* Allocated before the list is touched, so failure leaves an existing item intact. One byte for
     empty data, since malloc(0) may return NULL. */
  unsigned char *data = malloc(data_length == 0 ? 1 : data_length);
  if (data == NULL) {
    return PSA_ERROR_INSUFFICIENT_STORAGE;
  }
  if (data_length != 0) {
    memcpy(data, p_data, data_length);
  }
  if (*at == NULL) {
    *at = calloc(1, sizeof(its_file));
    if (*at == NULL) {
      free(data);
      return PSA_ERROR_INSUFFICIENT_STORAGE;
    }
    (*at)->uid = uid;
  } else {
    free((*at)->data);
  }
  (*at)->data = data;
  (*at)->size = data_length;
  (*at)->flags = create_flags;
  return PSA_SUCCESS;
}

psa_status_t psa_its_remove(psa_storage_uid_t uid) {
  its_file **at = its_find(uid);
  /* Saved because unlinking overwrites *at. */
  its_file *file = *at;
  if (file == NULL) {
    return PSA_ERROR_DOES_NOT_EXIST;
  }
  *at = file->next;
  free(file->data);
  free(file);
  return PSA_SUCCESS;
}
