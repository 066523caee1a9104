// The Simplicity SDK's set-up of mbedTLS's platform layer: allocation into
// the firmware heap and mutexes of the core runtime.
//
// The simulated network processor computes with the same mbedTLS on host
// threads of its own, so both hooks look at who is calling: firmware code
// (the holder of the simulated CPU) gets the firmware heap and core mutexes,
// a host thread (or simulation code on the CPU's behalf, in a HostScope) gets
// host memory and host mutexes.
//
// Like the rest of the SDK it is written against the kernel's allocator and
// CMSIS-RTOS2; which heap a block came from is remembered here (in host
// memory), so that a free goes back to where the block was taken.
#include "sl_mbedtls.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "FreeRTOS.h"
#include "cmsis_os2.h"
#include "mbedtls/platform.h"
#include "mbedtls/threading.h"
#include "sim/core.h"

namespace {

// The blocks mbedTLS holds in the firmware heap.
struct FirmwareBlocks {
  std::mutex mutex;
  std::unordered_set<const void*> blocks;
};

FirmwareBlocks& firmware_blocks() {
  static FirmwareBlocks* b = new FirmwareBlocks;  // host threads may free after exit starts
  return *b;
}

void remember_firmware_block(const void* pointer) {
  sim::HostScope host;
  FirmwareBlocks& b = firmware_blocks();
  std::lock_guard lk(b.mutex);
  b.blocks.insert(pointer);
}

// True, and forgotten, when `pointer` is a block of the firmware heap.
bool forget_firmware_block(const void* pointer) {
  sim::HostScope host;
  FirmwareBlocks& b = firmware_blocks();
  std::lock_guard lk(b.mutex);
  return b.blocks.erase(pointer) != 0;
}

void* platform_calloc(size_t count, size_t size) {
  if (!sim::allocation_is_firmware()) return std::calloc(count, size);
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  size_t bytes = count * size;
  if (bytes == 0) return nullptr;  // mbedTLS handles NULL for empty requests
  sim::AtomicScope atomic;
  void* p = pvPortMalloc(bytes);
  memset(p, 0, bytes);
  remember_firmware_block(p);
  return p;
}

void platform_free(void* pointer) {
  if (pointer == nullptr) return;
  if (forget_firmware_block(pointer)) {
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
    m->handle = osMutexNew(nullptr);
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
    (void)osMutexDelete(static_cast<osMutexId_t>(m->handle));
  }
  m->handle = nullptr;
  m->is_valid = 0;
}

int mutex_lock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  if (m->is_host)
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(m->handle)) == 0 ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  return osMutexAcquire(static_cast<osMutexId_t>(m->handle), osWaitForever) == osOK ? 0
                                                                                    : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* m) {
  if (!m->is_valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
  if (m->is_host)
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m->handle)) == 0 ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
  return osMutexRelease(static_cast<osMutexId_t>(m->handle)) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

}  // namespace

extern "C" void sl_mbedtls_init(void) {
  mbedtls_platform_set_calloc_free(platform_calloc, platform_free);
  mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
}
