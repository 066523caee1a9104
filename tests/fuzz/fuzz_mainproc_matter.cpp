// libFuzzer target: mainproc's side of channel Matter and what it draws:
// payloads from the firmware decoded (and described), and any text put
// through the QR writer. The first byte picks which.
// Besides crashes: a decoded frame of PairingCodes keeps its texts inside
// their fields, and a QR code is square with one line a module row pair.
#include <span>
#include <string_view>

#include "mainproc/matter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace matter = mainproc::matter;
  std::span<const uint8_t> payload(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (auto e = matter::parse_event(payload)) {
      (void)matter::describe(*e);
      if (e->qr_code.size() > 255 || e->manual_code.size() > 26) __builtin_trap();
    }
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto rows = matter::qr_modules(text);
  for (const auto& row : rows) {
    if (row.size() != rows.size()) __builtin_trap();
  }
  auto lines = matter::qr_lines(text);
  if (!rows.empty() && lines.size() != (rows.size() + 4 + 1) / 2) __builtin_trap();
  return 0;
}
