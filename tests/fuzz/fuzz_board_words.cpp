// libFuzzer target: the board endpoint's word parsers for the network
// processor, the NVM3 store and the heap's census ("nwp ...", "nvm3 ..." and
// "heap ..." lines, from a test, a script or a person). The first byte picks
// the family; the rest is the line. Besides crashes, every answer must be one
// non-empty line. A census is never written (no files named by the input).
#include <cstdint>
#include <string>

#include "board_endpoint.h"
#include "sim/nvm3.h"
#include "sim/nwp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kFamilies[] = {"nwp ", "nvm3 ", "heap "};
  std::string line = kFamilies[data[0] % 3];
  line.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (line.find_first_of("\r\n") != std::string::npos) return 0;  // the endpoint reads one line
  if (data[0] % 3 == 2 && line.find("write") != std::string::npos) return 0;
  std::string answer = board::board_command(line);
  if (answer.empty() || answer.find('\n') != std::string::npos) __builtin_trap();
  static unsigned inputs = 0;
  if (++inputs % 256 == 0) {
    // Faults and logs the words piled up.
    sim::nwp::clear_failures();
    sim::nwp::clear_call_log();
    sim::nvm3_clear_calls();
  }
  return 0;
}
