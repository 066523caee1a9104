// libFuzzer target: the simulated commissioner's reading of what it is given:
// the `matter` board words (without a running server they are refused before
// anything is sent) and the TLV of the device's answers.
// Input: the first byte picks; the rest is a word line or TLV bytes.
// Besides crashes: a parsed element describes itself.
#include <sstream>
#include <string>
#include <vector>

#include "matter_controller.h"
#include "matter_controller_tlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::vector<std::string> words{"matter"};
    for (std::string w; in >> w;) words.push_back(w);
    (void)matter_controller::run_word(words);
    return 0;
  }
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (auto v = matter_controller::parse_tlv(bytes)) (void)v->describe();
  return 0;
}
