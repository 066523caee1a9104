// The heap (first fit, address-ordered free list with coalescing) and the
// memory manager's standard entry points.

#include "vexu/core/memmgr.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_memory.h"

#if VEXU_HEAP_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace {

// What callers may not touch (see memmgr.h); no effect without AddressSanitizer.
void poison(const void* p, size_t n) {
#if VEXU_HEAP_POISONED
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void unpoison(const void* p, size_t n) {
#if VEXU_HEAP_POISONED
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Header of every block, free or allocated. The next link is stored as a
// 32-bit offset from `heap_base` (0 = none) so that the header stays 8 bytes
// with 64-bit pointers as well.
struct BlockLink_t {
  uint32_t pxNextFreeBlock;
  uint32_t xBlockSize;
};
static_assert(sizeof(BlockLink_t) == 8, "the heap header is 8 bytes");

constexpr size_t xHeapStructSize = sizeof(BlockLink_t);
constexpr size_t kAlignment = 8;
constexpr size_t kAlignmentMask = kAlignment - 1;
constexpr uint32_t xBlockAllocatedBit = 0x80000000u;
constexpr size_t kMinimumBlockSize = 2 * xHeapStructSize;

VexuHalMemoryRegion heap_region = {nullptr, 0};
bool heap_set_up = false;
// Offsets are taken from 8 bytes below the first block, so that no block has
// offset 0.
uint8_t* heap_base = nullptr;
BlockLink_t xStart = {0, 0};
BlockLink_t* pxEnd = nullptr;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;

BlockLink_t* block_at(uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<BlockLink_t*>(heap_base + offset);
}

uint32_t offset_of(const BlockLink_t* block) {
  return block == nullptr ? 0u : static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - heap_base);
}

uint8_t* bytes(BlockLink_t* block) { return reinterpret_cast<uint8_t*>(block); }

// Per-thread accounting: thread id -> (payload pointer -> block size).
using MemmgrHeapAllocDict = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                                               VexuHeapAllocator<std::pair<void* const, size_t>>>;
using MemmgrHeapThreadDict =
    std::unordered_map<VexuThreadId, MemmgrHeapAllocDict, std::hash<VexuThreadId>, std::equal_to<VexuThreadId>,
                       VexuHeapAllocator<std::pair<const VexuThreadId, MemmgrHeapAllocDict>>>;
// Constructed in place at set-up and never destroyed (the heap lives as long as
// the system).
alignas(MemmgrHeapThreadDict) unsigned char thread_dict_storage[sizeof(MemmgrHeapThreadDict)];
MemmgrHeapThreadDict* memmgr_heap_thread_dict = nullptr;
// Non-zero while the accounting itself allocates: its own blocks are not recorded.
volatile uint32_t memmgr_heap_thread_trace_depth = 0;

void check_not_in_isr() {
  if (__get_IPSR() != 0) {
    vexu_crash("memmgt in ISR");
  }
}

VEXU_NO_ADDRESS_CHECK void prvInsertBlockIntoFreeList(BlockLink_t* block) {
  // The last free block below the new one.
  BlockLink_t* iterator = &xStart;
  while (block_at(iterator->pxNextFreeBlock) < block) {
    iterator = block_at(iterator->pxNextFreeBlock);
  }

  // Merge with the block below when they touch. The absorbed header becomes
  // payload of a free block, so it is wiped like every freed byte.
  if (iterator != &xStart && bytes(iterator) + iterator->xBlockSize == bytes(block)) {
    iterator->xBlockSize += block->xBlockSize;
    *block = BlockLink_t{0, 0};
    block = iterator;
  }

  // Merge with the block above when they touch, except with the end marker.
  BlockLink_t* next = block_at(iterator->pxNextFreeBlock);
  if (bytes(block) + block->xBlockSize == bytes(next)) {
    if (next != pxEnd) {
      block->xBlockSize += next->xBlockSize;
      block->pxNextFreeBlock = next->pxNextFreeBlock;
      *next = BlockLink_t{0, 0};
    } else {
      block->pxNextFreeBlock = offset_of(pxEnd);
    }
  } else {
    block->pxNextFreeBlock = offset_of(next);
  }

  if (iterator != block) {
    iterator->pxNextFreeBlock = offset_of(block);
  }
}

// Runs with the scheduler suspended.
VEXU_NO_ADDRESS_CHECK void prvHeapInit() {
  const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  vexu_check(region != nullptr && region->start != nullptr && region->size_bytes > 4 * xHeapStructSize);
  heap_region = *region;

  uintptr_t start = reinterpret_cast<uintptr_t>(region->start);
  size_t length = region->size_bytes;
  if ((start & kAlignmentMask) != 0) {
    const uintptr_t aligned = (start + kAlignmentMask) & ~static_cast<uintptr_t>(kAlignmentMask);
    length -= aligned - start;
    start = aligned;
  }
  heap_base = reinterpret_cast<uint8_t*>(start) - xHeapStructSize;

  const uintptr_t end = (start + length - xHeapStructSize) & ~static_cast<uintptr_t>(kAlignmentMask);
  pxEnd = reinterpret_cast<BlockLink_t*>(end);
  pxEnd->xBlockSize = 0;
  pxEnd->pxNextFreeBlock = 0;

  BlockLink_t* first = reinterpret_cast<BlockLink_t*>(start);
  first->xBlockSize = static_cast<uint32_t>(end - start);
  first->pxNextFreeBlock = offset_of(pxEnd);
  xStart.pxNextFreeBlock = offset_of(first);
  xStart.xBlockSize = 0;

  xFreeBytesRemaining = first->xBlockSize;
  xMinimumEverFreeBytesRemaining = first->xBlockSize;
  poison(first, end + xHeapStructSize - start);

  memmgr_heap_thread_dict = new (thread_dict_storage) MemmgrHeapThreadDict();
  heap_set_up = true;
}

void set_up_if_needed() {
  if (!heap_set_up) {
    vTaskSuspendAll();
    if (!heap_set_up) {
      prvHeapInit();
    }
    (void)xTaskResumeAll();
  }
}

// Accounting hooks, inside the suspended section of an allocation or release.
MemmgrHeapAllocDict* current_thread_dict() {
  if (xTaskGetCurrentTaskHandle() == nullptr || memmgr_heap_thread_trace_depth != 0 ||
      memmgr_heap_thread_dict == nullptr || memmgr_heap_thread_dict->empty()) {
    return nullptr;
  }
  auto it = memmgr_heap_thread_dict->find(static_cast<VexuThreadId>(xTaskGetCurrentTaskHandle()));
  return it == memmgr_heap_thread_dict->end() ? nullptr : &it->second;
}

// A tree the heap allocator's containers keep (std::map) is destroyed by a
// recursion as deep as the tree is high: at most 2 log2(n + 1) for n nodes.
// Each node takes at least 32 bytes of the 156,524-byte heap (a 16-byte tree
// node, 8 bytes of key and value, the heap's 8-byte header): n <= 4,891, so
// a tree is at most 25 levels high.
// stack: recursion *_Rb_tree*::_M_erase* depth 25
//
// The dictionaries allocate from the heap with the trace depth raised, which
// current_thread_dict() turns away: an allocation nests one more at most.
// stack: recursion pvPortMalloc depth 2
// stack: recursion vPortFree depth 2
// stack: recursion *_Hashtable*::_M_* depth 2
//
// The dictionary has a thread's entry only after memmgr_heap_enable_thread_trace:
// until a thread is traced, no allocation or release goes past the empty-check
// in current_thread_dict(). (The records are functions of their own, so that
// the stack check can tell their calls apart.)
// stack: record_malloc, record_free run only after memmgr_heap_enable_thread_trace
__attribute__((noinline)) void record_malloc(MemmgrHeapAllocDict* dict, void* pointer, size_t block_size) {
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
  (*dict)[pointer] = block_size;
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

__attribute__((noinline)) void record_free(MemmgrHeapAllocDict* dict, void* pointer) {
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
  dict->erase(pointer);
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

void trace_malloc(void* pointer, size_t block_size) {
  MemmgrHeapAllocDict* dict = current_thread_dict();
  if (dict != nullptr) {
    record_malloc(dict, pointer, block_size);
  }
}

void trace_free(void* pointer) {
  MemmgrHeapAllocDict* dict = current_thread_dict();
  if (dict != nullptr) {
    record_free(dict, pointer);
  }
}

VEXU_NO_ADDRESS_CHECK bool block_is_allocated(const BlockLink_t* block) {
  return (block->xBlockSize & xBlockAllocatedBit) != 0 && block->pxNextFreeBlock == 0;
}

// The header of an allocated block, after checking that `pv` can be one: a
// pointer outside the heap or a header with an impossible size fails the
// assertion, a block that is not allocated (double free, wild pointer) the
// kernel's. The bounds come first so that a wild pointer is never read.
VEXU_NO_ADDRESS_CHECK BlockLink_t* allocated_header(void* pv) {
  uint8_t* const p = static_cast<uint8_t*>(pv);
  uint8_t* const region_start = static_cast<uint8_t*>(heap_region.start);
  vexu_assert(heap_set_up && p >= region_start && p < region_start + heap_region.size_bytes &&
              p >= heap_base + 2 * xHeapStructSize);
  configASSERT((reinterpret_cast<uintptr_t>(p) & kAlignmentMask) == 0);
  BlockLink_t* const block = reinterpret_cast<BlockLink_t*>(p - xHeapStructSize);
  configASSERT(block_is_allocated(block));
  const size_t size = block->xBlockSize & ~xBlockAllocatedBit;
  vexu_assert(size >= xHeapStructSize && size - xHeapStructSize < heap_region.size_bytes &&
              bytes(block) + size <= bytes(pxEnd));
  return block;
}

}  // namespace

extern "C" {

VEXU_NO_ADDRESS_CHECK void* pvPortMalloc(size_t wanted) {
  check_not_in_isr();
  void* result = nullptr;

  vTaskSuspendAll();
  if (!heap_set_up) {
    prvHeapInit();
  }
  if (wanted != 0 && wanted < xBlockAllocatedBit) {
    const size_t block_size = (wanted + xHeapStructSize + kAlignmentMask) & ~kAlignmentMask;
    if (block_size <= xFreeBytesRemaining) {
      BlockLink_t* previous = &xStart;
      BlockLink_t* block = block_at(xStart.pxNextFreeBlock);
      while (block->xBlockSize < block_size && block->pxNextFreeBlock != 0) {
        previous = block;
        block = block_at(block->pxNextFreeBlock);
      }
      if (block != pxEnd) {
        result = bytes(block) + xHeapStructSize;
        previous->pxNextFreeBlock = block->pxNextFreeBlock;
        if (block->xBlockSize - block_size > kMinimumBlockSize) {
          BlockLink_t* tail = reinterpret_cast<BlockLink_t*>(bytes(block) + block_size);
          configASSERT((reinterpret_cast<uintptr_t>(tail) & kAlignmentMask) == 0);
          tail->xBlockSize = static_cast<uint32_t>(block->xBlockSize - block_size);
          block->xBlockSize = static_cast<uint32_t>(block_size);
          prvInsertBlockIntoFreeList(tail);
        }
        xFreeBytesRemaining -= block->xBlockSize;
        if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
          xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
        }
        const size_t size = block->xBlockSize;
        block->xBlockSize |= xBlockAllocatedBit;
        block->pxNextFreeBlock = 0;
        trace_malloc(result, size);
        traceMALLOC(result, size);
      }
    }
  }
  (void)xTaskResumeAll();

  configASSERT((reinterpret_cast<uintptr_t>(result) & kAlignmentMask) == 0);
  if (result == nullptr) {
    vexu_crash(wanted == 0 ? "malloc(0)" : "out of memory");
  }
  unpoison(result, wanted);
  std::memset(result, 0, wanted);
  return result;
}

VEXU_NO_ADDRESS_CHECK void vPortFree(void* pv) {
  check_not_in_isr();
  if (pv == nullptr) {
    return;
  }
  vTaskSuspendAll();
  BlockLink_t* const block = allocated_header(pv);
  block->xBlockSize &= ~xBlockAllocatedBit;
  xFreeBytesRemaining += block->xBlockSize;
  trace_free(pv);
  traceFREE(pv, block->xBlockSize);
  unpoison(pv, block->xBlockSize - xHeapStructSize);
  std::memset(pv, 0, block->xBlockSize - xHeapStructSize);
  poison(block, block->xBlockSize);
  prvInsertBlockIntoFreeList(block);
  (void)xTaskResumeAll();
}

bool memmgr_heap_is_set_up(void) { return heap_set_up; }

size_t xPortGetTotalHeapSize(void) {
  vexu_assert(heap_set_up);
  return heap_region.size_bytes;
}

size_t xPortGetFreeHeapSize(void) { return xFreeBytesRemaining; }

size_t xPortGetMinimumEverFreeHeapSize(void) { return xMinimumEverFreeBytesRemaining; }

VEXU_NO_ADDRESS_CHECK size_t memmgr_heap_get_max_free_block(void) {
  size_t largest = 0;
  vTaskSuspendAll();
  for (BlockLink_t* block = block_at(xStart.pxNextFreeBlock); block != nullptr && block != pxEnd;
       block = block_at(block->pxNextFreeBlock)) {
    if (block->xBlockSize > largest) {
      largest = block->xBlockSize;
    }
  }
  (void)xTaskResumeAll();
  return largest;
}

VEXU_NO_ADDRESS_CHECK void memmgr_heap_printf_free_blocks(void) {
  // Printing allocates (the thread's output buffer grows), and first fit takes
  // exactly the low free blocks a live walk would stand on. So the list is
  // copied in batches with the scheduler suspended and printed outside.
  struct Entry {
    void* address;
    size_t size;
  };
  constexpr size_t kBatch = 32;
  Entry entries[kBatch];
  uintptr_t after = 0;
  for (;;) {
    size_t count = 0;
    vTaskSuspendAll();
    for (BlockLink_t* block = block_at(xStart.pxNextFreeBlock); block != nullptr && block != pxEnd && count < kBatch;
         block = block_at(block->pxNextFreeBlock)) {
      if (reinterpret_cast<uintptr_t>(block) > after) {
        entries[count++] = {block, block->xBlockSize};
      }
    }
    (void)xTaskResumeAll();
    for (size_t i = 0; i < count; i++) {
      printf("A %p S %lu\r\n", entries[i].address, static_cast<unsigned long>(entries[i].size));
    }
    if (count < kBatch) {
      return;
    }
    after = reinterpret_cast<uintptr_t>(entries[count - 1].address);
  }
}

void memmgr_heap_enable_thread_trace(VexuThreadId thread_id) {
  set_up_if_needed();
  vTaskSuspendAll();
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
  vexu_check(memmgr_heap_thread_dict->find(thread_id) == memmgr_heap_thread_dict->end());
  memmgr_heap_thread_dict->emplace(thread_id, MemmgrHeapAllocDict());
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
  (void)xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(VexuThreadId thread_id) {
  set_up_if_needed();
  vTaskSuspendAll();
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
  vexu_check(memmgr_heap_thread_dict->erase(thread_id) == 1);
  memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
  (void)xTaskResumeAll();
}

size_t memmgr_heap_get_thread_memory(VexuThreadId thread_id) {
  set_up_if_needed();
  size_t total = SIZE_MAX;
  vTaskSuspendAll();
  auto it = memmgr_heap_thread_dict->find(thread_id);
  if (it != memmgr_heap_thread_dict->end()) {
    total = 0;
    for (const auto& [pointer, size] : it->second) {
      if (pointer != nullptr &&
          block_is_allocated(reinterpret_cast<const BlockLink_t*>(static_cast<uint8_t*>(pointer) - xHeapStructSize))) {
        total += size;
      }
    }
  }
  (void)xTaskResumeAll();
  return total;
}

void* __wrap_malloc(size_t size) { return pvPortMalloc(size); }

void __wrap_free(void* ptr) { vPortFree(ptr); }

VEXU_NO_ADDRESS_CHECK void* __wrap_realloc(void* ptr, size_t size) {
  check_not_in_isr();
  if (size == 0) {
    vPortFree(ptr);
    return nullptr;
  }
  size_t old_usable = 0;
  if (ptr != nullptr) {
    // Validate the old block before anything is copied out of it.
    vTaskSuspendAll();
    old_usable = (allocated_header(ptr)->xBlockSize & ~xBlockAllocatedBit) - xHeapStructSize;
    (void)xTaskResumeAll();
  }
  void* result = pvPortMalloc(size);
  if (ptr != nullptr) {
    // The old block's slack past its request is zero and is copied as well.
    unpoison(ptr, old_usable);
    std::memcpy(result, ptr, size < old_usable ? size : old_usable);
    vPortFree(ptr);
  }
  return result;
}

void* __wrap_calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    vexu_crash("out of memory");
  }
  return pvPortMalloc(total);
}

char* __wrap_strdup(const char* s) {
  vexu_check(s != nullptr);
  const size_t length = std::strlen(s);
  char* copy = static_cast<char*>(pvPortMalloc(length + 1));
  std::memcpy(copy, s, length + 1);
  return copy;
}

void* __wrap__malloc_r(void* reent, size_t size) {
  (void)reent;
  return pvPortMalloc(size);
}

void __wrap__free_r(void* reent, void* ptr) {
  (void)reent;
  vPortFree(ptr);
}

size_t memmgr_get_free_heap(void) { return xPortGetFreeHeapSize(); }

size_t memmgr_get_total_heap(void) { return xPortGetTotalHeapSize(); }

size_t memmgr_get_minimum_free_heap(void) { return xPortGetMinimumEverFreeHeapSize(); }

void* memmgr_alloc_from_pool(size_t size) {
  void* pointer = vexu_hal_memory_alloc(size);
  if (pointer == nullptr) {
    pointer = __wrap_malloc(size);
  }
  return pointer;
}

size_t memmgr_pool_get_free(void) { return vexu_hal_memory_get_free(); }

size_t memmgr_pool_get_max_block(void) { return vexu_hal_memory_max_pool_block(); }

}  // extern "C"
