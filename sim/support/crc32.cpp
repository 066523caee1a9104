// The host's CRC-32 (sim/state_file.h): a bit at a time, reflected
// polynomial 0xEDB88320, the register inverted before and after.
#include <cstddef>
#include <cstdint>

#include "sim/state_file.h"

namespace sim {

uint32_t state_crc32(uint32_t crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace sim
