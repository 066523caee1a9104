/*
 * Parses hexadecimal text in layers: the string is split into pairs and each pair into digits,
 * with a bad digit reported upwards as false.
 */
#include "toolbox_r39/hex.h"

#include "vexu/core/check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
  vexu_check(nibble != NULL);
  if (c >= '0' && c <= '9') {
    *nibble = static_cast<uint8_t>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    *nibble = static_cast<uint8_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    *nibble = static_cast<uint8_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
  vexu_check(value != NULL);
  uint8_t high_nibble = 0;
  uint8_t low_nibble = 0;
  // Both digits go into locals first, so a bad second digit cannot leave a half-written value.
  if (!hex_char_to_hex_nibble(hi, &high_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
    return false;
  }
  *value = static_cast<uint8_t>(high_nibble * 16 + low_nibble);
  return true;
}

bool hex_string_to_bytes(const VexuString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written) {
  vexu_check(string != NULL);
  vexu_check(bytes != NULL);
  if (bytes_written != NULL) {
    *bytes_written = 0;
  }
  const char* text = vexu_string_get_cstr(string);
  const size_t pairs = vexu_string_size(string) / 2;
  bool result = false;
  // For "12G4" with room for four bytes, bytes[0] becomes 0x12, the count is 1 and the result is
  // false.
  for (size_t i = 0; i < pairs && i < bytes_count; ++i) {
    result = hex_char_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i]);
    if (!result) {
      break;
    }
    if (bytes_written != NULL) {
      ++*bytes_written;
    }
  }
  return result;
}
