// Memory layout: the heap region; this target has no separate memory pool.

#include "vexu_hal/vexu_hal_memory.h"

#include "vexu/core/check.h"

namespace {

constexpr size_t kHeapSizeBytes = 156524;

// The heap section. On the chip the linker places it 4 bytes past an 8-byte
// boundary; the same offset here keeps the heap's figures those of the chip
// (156,524 bytes total, a first free block of 156,512).
#if defined(__arm__)
__attribute__((section(".heap"), aligned(8)))
#else
alignas(8)
#endif
uint8_t heap_section[kHeapSizeBytes + 4];

const VexuHalMemoryRegion memory_regions[] = {
    {heap_section + 4, kHeapSizeBytes},
};

}  // namespace

extern "C" {

void vexu_hal_memory_init(void) {}

void* vexu_hal_memory_alloc(size_t size) {
  (void)size;
  return nullptr;
}

size_t vexu_hal_memory_get_free(void) { return 0; }

size_t vexu_hal_memory_max_pool_block(void) { return 0; }

const VexuHalMemoryRegion* vexu_hal_memory_get_region(uint32_t index) {
  vexu_check(index < sizeof(memory_regions) / sizeof(memory_regions[0]));
  return &memory_regions[index];
}

}  // extern "C"
