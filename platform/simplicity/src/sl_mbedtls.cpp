// The Simplicity SDK's set-up of mbedTLS's platform layer: allocation into
// the firmware heap and mutexes of the core runtime. Only firmware code calls
// this build of mbedTLS; the simulation's models have one of their own.
//
// Like the rest of the SDK it is written against the kernel's allocator and
// CMSIS-RTOS2.
#include "sl_mbedtls.h"

#include <cstdint>
#include <cstring>

#include "FreeRTOS.h"
#include "cmsis_os2.h"
#include "mbedtls/platform.h"
#include "mbedtls/threading.h"

namespace {

void* platform_calloc(size_t count, size_t size) {
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  size_t bytes = count * size;
  if (bytes == 0) return nullptr;  // mbedTLS handles NULL for empty requests
  void* p = pvPortMalloc(bytes);
  memset(p, 0, bytes);
  return p;
}

void platform_free(void* pointer) {
  if (pointer != nullptr) vPortFree(pointer);
}

void mutex_init(mbedtls_threading_mutex_t* m) {
  m->handle = osMutexNew(nullptr);
  m->is_valid = 1;
}

void mutex_free(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return;
  (void)osMutexDelete(static_cast<osMutexId_t>(m->handle));
  m->handle = nullptr;
  m->is_valid = 0;
}

int mutex_lock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  return osMutexAcquire(static_cast<osMutexId_t>(m->handle), osWaitForever) == osOK ? 0
                                                                                    : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  return osMutexRelease(static_cast<osMutexId_t>(m->handle)) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

}  // namespace

extern "C" void sl_mbedtls_init(void) {
  mbedtls_platform_set_calloc_free(platform_calloc, platform_free);
  mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
}
