// Memory of the simulated board's process.
//
// Every allocation made while firmware code holds the simulated CPU lands in
// the firmware heap, as on the chip: the firmware's own, the C and C++
// libraries' on its behalf, mbedTLS's and lwIP's. Everything else (the
// simulation's machinery, host threads that never run firmware code) uses the
// host allocator. A block is freed by whichever allocator its address belongs to.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

#include "sim/core.h"
#include "vexu/core/memmgr.h"
#include "vexu_hal/vexu_hal_memory.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

bool in_firmware_heap(const void* pointer) {
  static const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  auto p = static_cast<const uint8_t*>(pointer);
  auto start = static_cast<const uint8_t*>(region->start);
  return p >= start && p < start + region->size_bytes;
}

void* firmware_aligned(size_t alignment, size_t size) {
  // The firmware heap aligns every block to 8 bytes and nothing more.
  if (alignment > 8) sim::fatal("firmware code asked for memory aligned to %zu bytes", alignment);
  sim::AtomicScope atomic;
  return __wrap_malloc(size);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (sim::allocation_is_firmware()) {
    sim::AtomicScope atomic;
    return __wrap_malloc(size);
  }
  return __libc_malloc(size);
}

void free(void* pointer) {
  if (pointer == nullptr) return;
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    __wrap_free(pointer);
    return;
  }
  __libc_free(pointer);
}

void* calloc(size_t count, size_t size) {
  if (sim::allocation_is_firmware()) {
    sim::AtomicScope atomic;
    return __wrap_calloc(count, size);
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return malloc(size);
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    return __wrap_realloc(pointer, size);
  }
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  if (sim::allocation_is_firmware()) return firmware_aligned(alignment, size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t{4095}); }

}  // extern "C"

// operator new asks for at least one byte: a request for 0 bytes through
// malloc stops the firmware by design, through new it is legal C++.
namespace {
void* allocate(size_t size) {
  void* p = malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* allocate_aligned(size_t size, std::align_val_t alignment) {
  void* p = memalign(static_cast<size_t>(alignment), size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size != 0 ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size != 0 ? size : 1); }
void* operator new(size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
