// Six-byte hardware addresses (Wi-Fi MAC, BLE device address) as the board's
// words and logs write them: "AA:BB:CC:DD:EE:FF", two hex digits a byte.
//
// The text is always in reading order. Wi-Fi keeps its addresses in that
// order; BLE keeps its least significant byte first, so its text is the
// bytes reversed (`reversed` below).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

using MacBytes = std::array<uint8_t, 6>;

// The bytes in the order written; false (and *out unchanged) unless `text` is
// exactly six pairs of hex digits separated by ':'.
bool parse_mac(std::string_view text, MacBytes* out);
// Upper-case hex in the order given.
std::string mac_text(const MacBytes& bytes);

inline MacBytes reversed(MacBytes bytes) {
  for (size_t i = 0; i < bytes.size() / 2; ++i) std::swap(bytes[i], bytes[bytes.size() - 1 - i]);
  return bytes;
}

}  // namespace sim
