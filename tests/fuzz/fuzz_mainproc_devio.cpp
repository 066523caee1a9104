// libFuzzer target: mainproc's parsers for the device I/O channels and for
// what a person types: Input and SlInfo payloads from the firmware, preset
// names and colours from the command line. The first byte picks the parser.
// Besides crashes, a parsed Input event must describe itself without fault.
#include <span>
#include <string_view>

#include "mainproc/devio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> payload(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto e = mainproc::parse_input_event(payload)) (void)mainproc::describe(*e);
      break;
    case 1: (void)mainproc::parse_sl_info(payload); break;
    case 2: (void)mainproc::parse_preset(text); break;
    default: (void)mainproc::parse_rgb(text); break;
  }
  return 0;
}
