/*
 * Serves the stack's allocations straight from the C heap, which is why MemoryInit refuses a
 * caller's buffer.
 */
#include "lib/support/CHIPMem.h"

#include <stdlib.h>

namespace chip {
namespace Platform {

CHIP_ERROR MemoryInit(void* buf, size_t bufSize) {
  if (buf != nullptr || bufSize != 0) return CHIP_ERROR_INVALID_ARGUMENT;
  return CHIP_NO_ERROR;
}
void* MemoryAlloc(size_t size) { return malloc(size); }
void* MemoryCalloc(size_t num, size_t size) { return calloc(num, size); }
void MemoryFree(void* p) { free(p); }

}  // namespace Platform
}  // namespace chip
