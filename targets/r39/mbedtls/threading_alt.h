/*
 * mbedTLS mutexes over the core runtime's mutexes (sl_mbedtls.cpp). The
 * library's own checks, which run on host threads, put a host mutex in the
 * handle instead (platform/simplicity/mbedtls/test/host_platform.c).
 */
#ifndef FIRMWARE_MBEDTLS_THREADING_ALT_H
#define FIRMWARE_MBEDTLS_THREADING_ALT_H

typedef struct mbedtls_threading_mutex_t {
  void *handle; /* the core mutex */
  char is_valid;
} mbedtls_threading_mutex_t;

#endif /* FIRMWARE_MBEDTLS_THREADING_ALT_H */
