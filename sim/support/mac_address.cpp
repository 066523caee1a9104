/*
 * Converts six-byte addresses to and from colon-separated hex; parsing takes either letter case
 * but formatting writes capitals, so a round trip can change the text.
 */
#include "sim/mac_address.h"

#include <cstdio>

namespace sim {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parse_mac(std::string_view text, MacBytes* out) {
  if (text.size() != 17) return false;
  MacBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Pair i starts at text[3 * i], right after its separator: pair 2 is text[6] and text[7],
    // behind the ':' at text[5].
    if (i > 0 && text[i * 3 - 1] != ':') return false;
    const int high = hex_digit(text[i * 3]);
    const int low = hex_digit(text[i * 3 + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *out = bytes;
  return true;
}

std::string mac_text(const MacBytes& b) {
  char text[18];
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

}  // namespace sim
