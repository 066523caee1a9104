// Memory layout of the target: the heap region and the (absent) separate pool.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct {
  void* start;
  size_t size_bytes;
} VexuHalMemoryRegion;

typedef enum {
  VexuHalMemoryHeapTrackModeNone = 0,
  VexuHalMemoryHeapTrackModeMain = 1,
  VexuHalMemoryHeapTrackModeTree = 2,
  VexuHalMemoryHeapTrackModeAll = 3,
} VexuHalMemoryHeapTrackMode;

void vexu_hal_memory_init(void);
// This target has no separate pool: always NULL.
void* vexu_hal_memory_alloc(size_t size);
// Always 0.
size_t vexu_hal_memory_get_free(void);
size_t vexu_hal_memory_max_pool_block(void);
// Region 0 is the heap (156,524 bytes); any other index crashes.
const VexuHalMemoryRegion* vexu_hal_memory_get_region(uint32_t index);
// Per-thread heap accounting is off on this target: None. Known when the
// callers compile, so the accounting's calls drop out of the thread's body.
static inline VexuHalMemoryHeapTrackMode vexu_hal_memory_get_heap_track_mode(void) {
  return VexuHalMemoryHeapTrackModeNone;
}

VEXU_EXTERN_C_END
