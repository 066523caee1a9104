// The stack's memory: everything goes to the system heap (the firmware heap
// on the device).
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include "lib/core/CHIPError.h"

namespace chip {
namespace Platform {

// No arena is used: `buf` must be NULL and `bufSize` 0.
CHIP_ERROR MemoryInit(void* buf = nullptr, size_t bufSize = 0);
void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t num, size_t size);
void MemoryFree(void* p);

template <typename T, typename... Args>
T* New(Args&&... args) {
  void* p = MemoryAlloc(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void Delete(T* p) {
  if (p == nullptr) return;
  p->~T();
  MemoryFree(p);
}

}  // namespace Platform
}  // namespace chip
