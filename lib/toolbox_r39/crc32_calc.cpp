// Four bits at a time with a 16-entry table: small enough for any flash
// budget and fast enough for the key store's 1 KB records.
#include "toolbox_r39/crc32_calc.h"

#include <array>

#include "vexu/core/check.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Entry i is the CRC of the nibble i.
constexpr std::array<uint32_t, 16> make_table() {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 4; ++bit) {
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 16> kTable = make_table();
static_assert(kTable[8] == kPolynomial);

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
  if (size == 0) {
    return crc;
  }
  vexu_check(buffer != NULL);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t b = bytes[i];
    crc = kTable[(crc ^ b) & 0xFu] ^ (crc >> 4);
    crc = kTable[(crc ^ (b >> 4)) & 0xFu] ^ (crc >> 4);
  }
  return ~crc;
}
