// The system's one heap and the memory manager's standard entry points.
//
// First fit over an address-ordered free list with coalescing, 8-byte aligned.
// An allocation never fails (exhaustion crashes), every allocation is returned
// zero-filled and every freed block is wiped. Allocation and release refuse to
// run in interrupts; threads are serialised by suspending the scheduler, so
// allocation never blocks and works before the scheduler starts.
//
// The standard entry points carry their link-wrapped names: the firmware
// executable is linked with --wrap=malloc,free,realloc,calloc,strdup (and the
// C library's _malloc_r/_free_r), so every `malloc` in the program lands here.
// Unit tests do not wrap the global allocator; code that must allocate from
// this heap in tests as well calls pvPortMalloc/vPortFree or the __wrap_ names.
#pragma once

#include "vexu/core/base.h"

// Under AddressSanitizer the heap marks what no caller may touch: free blocks,
// block headers and the slack between a request and its block's end. Reading
// or writing there is reported like an overflow or a use after free of the
// host allocator. VEXU_NO_ADDRESS_CHECK marks code that reads the heap's own
// bookkeeping (the heap itself, tests that walk it).
#if defined(__SANITIZE_ADDRESS__)
#define VEXU_HEAP_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXU_HEAP_POISONED 1
#endif
#endif
#ifndef VEXU_HEAP_POISONED
#define VEXU_HEAP_POISONED 0
#endif
#if VEXU_HEAP_POISONED
#define VEXU_NO_ADDRESS_CHECK __attribute__((no_sanitize_address, noinline))
#else
#define VEXU_NO_ADDRESS_CHECK
#endif

VEXU_EXTERN_C_BEGIN

// Allocator (the kernel port's names).
void* pvPortMalloc(size_t size);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
// The largest free block, header included (0 when none).
size_t memmgr_heap_get_max_free_block(void);
// Prints "A %p S %lu\r\n" for every free block (header address, size with
// header) to the calling thread's stdout.
void memmgr_heap_printf_free_blocks(void);
// True once the first allocation has set the heap up.
bool memmgr_heap_is_set_up(void);

// Per-thread accounting of live blocks.
void memmgr_heap_enable_thread_trace(VexuThreadId thread_id);
void memmgr_heap_disable_thread_trace(VexuThreadId thread_id);
// SIZE_MAX when the thread is not traced.
size_t memmgr_heap_get_thread_memory(VexuThreadId thread_id);

// Standard entry points.
void* __wrap_malloc(size_t size);
void __wrap_free(void* ptr);
void* __wrap_realloc(void* ptr, size_t size);
void* __wrap_calloc(size_t count, size_t size);
char* __wrap_strdup(const char* s);
void* __wrap__malloc_r(void* reent, size_t size);
void __wrap__free_r(void* reent, void* ptr);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
// Memory that is never freed: the HAL's pool when it has one, else the heap.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

VEXU_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>

// Allocator for standard containers whose memory must stay in the firmware heap.
template <typename T>
struct VexuHeapAllocator {
  using value_type = T;
  VexuHeapAllocator() noexcept = default;
  template <typename U>
  VexuHeapAllocator(const VexuHeapAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(pvPortMalloc(n != 0 ? n * sizeof(T) : 1)); }
  void deallocate(T* p, std::size_t) noexcept { vPortFree(p); }
  template <typename U>
  bool operator==(const VexuHeapAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const VexuHeapAllocator<U>&) const noexcept {
    return false;
  }
};
#endif
