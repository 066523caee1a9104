/*
 * Host mutexes for the firmware's build of mbedTLS in its own checks (the
 * self-test and the test suites), which run on host threads.
 */
#include <pthread.h>
#include <stdlib.h>

#include "mbedtls/threading.h"

static void host_mutex_init(mbedtls_threading_mutex_t *m) {
  pthread_mutex_t *p = malloc(sizeof *p);
  m->is_valid = p != NULL && pthread_mutex_init(p, NULL) == 0;
  m->handle = p;
}

static void host_mutex_free(mbedtls_threading_mutex_t *m) {
  if (m->is_valid) {
    pthread_mutex_destroy(m->handle);
  }
  free(m->handle);
  m->handle = NULL;
  m->is_valid = 0;
}

static int host_mutex_lock(mbedtls_threading_mutex_t *m) {
  if (!m->is_valid || pthread_mutex_lock(m->handle) != 0) {
    return MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  }
  return 0;
}

static int host_mutex_unlock(mbedtls_threading_mutex_t *m) {
  if (!m->is_valid || pthread_mutex_unlock(m->handle) != 0) {
    return MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  }
  return 0;
}

__attribute__((constructor)) static void host_platform_init(void) {
  mbedtls_threading_set_alt(host_mutex_init, host_mutex_free, host_mutex_lock, host_mutex_unlock);
}
