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

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_CHECKED 1
#endif
#endif
#ifndef THREAD_CHECKED
#define THREAD_CHECKED 0
#endif

// The host allocator: the C library's, or the sanitizer's in a sanitized
// build, so that host blocks keep AddressSanitizer's checks and
// ThreadSanitizer knows every host block.
#if VEXU_HEAP_POISONED || THREAD_CHECKED
#define HOST_ALLOCATOR(name) __interceptor_##name
#else
#define HOST_ALLOCATOR(name) __libc_##name
#endif

// ThreadSanitizer's runtime allocates through these entry points while it
// starts, before it can follow a single call: under it they carry no
// instrumentation at all (what they call does).
#if THREAD_CHECKED
#define ENTRY __attribute__((disable_sanitizer_instrumentation, noinline))
#else
#define ENTRY VEXU_NO_ADDRESS_CHECK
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

ENTRY bool is_firmware_allocation() { return ready && sim::allocation_is_firmware(); }

ENTRY bool in_firmware_heap(const void* pointer) {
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

ENTRY void* malloc(size_t size) {
  if (is_firmware_allocation()) {
    sim::AtomicScope atomic;
    return __wrap_malloc(size);
  }
  return HOST_ALLOCATOR(malloc)(size);
}

ENTRY void free(void* pointer) {
  if (pointer == nullptr) return;
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    __wrap_free(pointer);
    return;
  }
  HOST_ALLOCATOR(free)(pointer);
}

ENTRY void* calloc(size_t count, size_t size) {
  if (is_firmware_allocation()) {
    sim::AtomicScope atomic;
    return __wrap_calloc(count, size);
  }
  return HOST_ALLOCATOR(calloc)(count, size);
}

ENTRY void* realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return malloc(size);
  if (in_firmware_heap(pointer)) {
    sim::AtomicScope atomic;
    return __wrap_realloc(pointer, size);
  }
  return HOST_ALLOCATOR(realloc)(pointer, size);
}

ENTRY void* memalign(size_t alignment, size_t size) {
  if (is_firmware_allocation()) return firmware_aligned(alignment, size);
  return HOST_ALLOCATOR(memalign)(alignment, size);
}

ENTRY void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

ENTRY int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

ENTRY void* valloc(size_t size) { return memalign(4096, size); }
ENTRY void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t{4095}); }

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
