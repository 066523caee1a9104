// What the phones' files share: the text parsers of the `phone` words and
// of the phones' file, and the file itself (nwp_ble_phones_store.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nwp_ble_internal.h"

namespace sim::nwp::ble::phones_detail {

std::string hex_of(const uint8_t* data, size_t size);
// Two hex digits a byte, at most `limit` bytes; "-" is none.
bool parse_hex(const std::string& text, std::vector<uint8_t>* out, size_t limit);
template <size_t N>
bool parse_key(const std::string& text, std::array<uint8_t, N>* out) {
  std::vector<uint8_t> bytes;
  if (!parse_hex(text, &bytes, N) || bytes.size() != N) return false;
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}
// "AA:BB:CC:DD:EE:FF", most significant byte first.
bool parse_address(const std::string& text, Address* out);
bool valid_name(const std::string& name);

// Reads the phones of the state folder once; a line that is not a phone's is
// skipped. False with *error when the file is there but cannot be read.
bool load_phones(Stack& s, std::string* error);
// The same, where a file that cannot be read stops the simulation.
void load_phones(Stack& s);
void save_phones(Stack& s);

}  // namespace sim::nwp::ble::phones_detail
