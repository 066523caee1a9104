/*
 * mbedTLS mutexes over the core runtime's mutexes (sl_mbedtls.cpp). A mutex
 * made by a host thread of the simulation (a model of the network processor,
 * a host tool) is a host mutex instead: only firmware code may use the
 * firmware's mutexes.
 */
#ifndef FIRMWARE_MBEDTLS_THREADING_ALT_H
#define FIRMWARE_MBEDTLS_THREADING_ALT_H

typedef struct mbedtls_threading_mutex_t {
  void *handle; /* the core mutex, or the host mutex */
  char is_host; /* 1 when handle is a host mutex */
  char is_valid;
} mbedtls_threading_mutex_t;

#endif /* FIRMWARE_MBEDTLS_THREADING_ALT_H */
