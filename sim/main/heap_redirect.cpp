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

// The host allocator: the C library's, or AddressSanitizer's in a sanitized
// build, so that host blocks keep its checks.
#if VEXU_HEAP_POISONED
#define HOST_ALLOCATOR(name) __interceptor_##name
#else
#define HOST_ALLOCATOR(name) __libc_##name
#endif

extern "C" {
void* HOST_ALLOCATOR(malloc)(size_t size);
void HOST_ALLOCATOR(free)(void* pointer);
void* HOST_ALLOCATOR(calloc)(size_t count, size_t size);
void* HOST_ALLOCATOR(realloc)(void* pointer, size_t size);
void* HOST_ALLOCATOR(memalign)(size_t alignment, size_t size);
}

namespace {

// The dynamic loader and the C library allocate before any of this program's
// initialisers has run, and in a sanitized build before the sanitizer can
// check a single access. Until `ready` is set (first in the program's own
// initialisation, before any firmware code can run) every block is a host
// block, and nothing but these plain variables is read.
bool ready = false;
const uint8_t* firmware_heap_start = nullptr;
const uint8_t* firmware_heap_end = nullptr;

__attribute__((constructor(101))) void redirect_firmware_allocations() {
  const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  firmware_heap_start = static_cast<const uint8_t*>(region->start);
  firmware_heap_end = firmware_heap_start + region->size_bytes;
  ready = true;
}

VEXU_NO_ADDRESS_CHECK bool is_firmware_allocation() { return ready && sim::allocation_is_firmware(); }

VEXU_NO_ADDRESS_CHECK bool in_firmware_heap(const void* pointer) {
  auto p = static_cast<const uint8_t*>(pointer);
  return p >= firmware_heap_start && p < firmware_heap_end;
}

void* firmware_aligned(size_t alignment, size_t size) {
  // The firmware heap aligns every block to 8 bytes and nothing more.
  if (alignment > 8) sim::fatal("firmware code asked for memory aligned to %zu bytes", alignment);
  sim::AtomicScope atomic;
  return __wrap_malloc(size);
}

}  // namespace

extern "C" {

VEXU_NO_ADDRESS_CHECK void* malloc(size_t size) {
  if (is_firmware_allocation()) {
    sim::AtomicScope atomic;
    return __wrap_malloc(size);
  }
  return HOST_ALLOCATOR(malloc)(size);
}

VEXU_NO_ADDRESS_CHECK void free(void* pointer) {
  if (pointer == nullptr) return;
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    __wrap_free(pointer);
    return;
  }
  HOST_ALLOCATOR(free)(pointer);
}

VEXU_NO_ADDRESS_CHECK void* calloc(size_t count, size_t size) {
  if (is_firmware_allocation()) {
    sim::AtomicScope atomic;
    return __wrap_calloc(count, size);
  }
  return HOST_ALLOCATOR(calloc)(count, size);
}

VEXU_NO_ADDRESS_CHECK void* realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return malloc(size);
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    return __wrap_realloc(pointer, size);
  }
  return HOST_ALLOCATOR(realloc)(pointer, size);
}

VEXU_NO_ADDRESS_CHECK void* memalign(size_t alignment, size_t size) {
  if (is_firmware_allocation()) return firmware_aligned(alignment, size);
  return HOST_ALLOCATOR(memalign)(alignment, size);
}

VEXU_NO_ADDRESS_CHECK void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

VEXU_NO_ADDRESS_CHECK int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

VEXU_NO_ADDRESS_CHECK void* valloc(size_t size) { return memalign(4096, size); }
VEXU_NO_ADDRESS_CHECK void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t{4095}); }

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
