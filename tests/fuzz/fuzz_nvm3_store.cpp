// libFuzzer target: the NVM3 stand-in's store file decoder, which reads the
// state folder's nvm3.bin at start-up (a file left by an earlier run, or
// damaged: its damaged objects are dropped). Besides crashes, a decoded store
// must encode back to bytes that decode to the same objects, none dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/nvm3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  sim::Nvm3Objects objects;
  std::string error;
  if (!sim::nvm3_decode(bytes, &objects, &error)) return 0;
  sim::Nvm3Objects again;
  std::vector<std::string> dropped;
  if (!sim::nvm3_decode(sim::nvm3_encode(objects), &again, &error, &dropped) || !(again == objects) ||
      !dropped.empty()) {
    __builtin_trap();
  }
  return 0;
}
