// The Simplicity SDK's set-up of mbedTLS's platform layer: allocation into
// the firmware heap and mutexes of the core runtime.
//
// The simulated network processor computes with the same mbedTLS on host
// threads of its own, so both hooks look at who is calling: firmware code
// (the holder of the simulated CPU) gets the firmware heap and core mutexes,
// a host thread (or simulation code on the CPU's behalf, in a HostScope) gets
// host memory and host mutexes.
#include "sl_mbedtls.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "mbedtls/platform.h"
#include "mbedtls/threading.h"
#include "sim/core.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu_hal/vexu_hal_memory.h"

namespace {

bool in_firmware_heap(const void* pointer) {
  const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  auto p = static_cast<const uint8_t*>(pointer);
  auto start = static_cast<const uint8_t*>(region->start);
  return p >= start && p < start + region->size_bytes;
}

void* platform_calloc(size_t count, size_t size) {
  if (!sim::allocation_is_firmware()) return std::calloc(count, size);
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  size_t bytes = count * size;
  if (bytes == 0) return nullptr;  // mbedTLS handles NULL for empty requests
  sim::AtomicScope atomic;
  void* p = pvPortMalloc(bytes);
  memset(p, 0, bytes);
  return p;
}

void platform_free(void* pointer) {
  if (pointer == nullptr) return;
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    vPortFree(pointer);
  } else {
    std::free(pointer);
  }
}

void mutex_init(mbedtls_threading_mutex_t* m) {
  m->is_valid = 0;
  if (sim::allocation_is_firmware()) {
    m->is_host = 0;
    m->handle = vexu_mutex_alloc(VexuMutexTypeNormal);
    m->is_valid = 1;
    return;
  }
  sim::HostScope host;
  auto* p = new pthread_mutex_t;
  pthread_mutex_init(p, nullptr);
  m->is_host = 1;
  m->handle = p;
  m->is_valid = 1;
}

void mutex_free(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return;
  if (m->is_host) {
    auto* p = static_cast<pthread_mutex_t*>(m->handle);
    pthread_mutex_destroy(p);
    delete p;
  } else {
    vexu_mutex_free(static_cast<VexuMutex*>(m->handle));
  }
  m->handle = nullptr;
  m->is_valid = 0;
}

int mutex_lock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  if (m->is_host) return pthread_mutex_lock(static_cast<pthread_mutex_t*>(m->handle)) == 0 ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  return vexu_mutex_acquire(static_cast<VexuMutex*>(m->handle), VexuWaitForever) == VexuStatusOk ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  if (m->is_host) return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m->handle)) == 0 ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  return vexu_mutex_release(static_cast<VexuMutex*>(m->handle)) == VexuStatusOk ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

}  // namespace

extern "C" void sl_mbedtls_init(void) {
  mbedtls_platform_set_calloc_free(platform_calloc, platform_free);
  mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
}
