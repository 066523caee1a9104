// Helpers of the NVM service tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvm/nvm.h"
#include "sim/state_file.h"
#include "vexu/core/record.h"

namespace nvm_test {

// A fresh state folder under /tmp, removed with its content at the end.
struct StateDir {
  std::string path;
  StateDir() {
    char name[] = "/tmp/nvm-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~StateDir() {
    std::string command = "rm -rf " + path;
    if (system(command.c_str()) != 0) abort();
  }
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;
  std::string file() const { return path + "/nvm3.bin"; }
};

// Bytes that differ per key and generation.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (seed >> 8));
  return bytes;
}

// What the Wi-Fi service does for the store: its record exists once the
// network processor's start has been attempted. Then the service's own hook.
inline Nvm* start_nvm_service() {
  vexu_record_create("wifi", nullptr);
  nvm_on_system_start();
  return static_cast<Nvm*>(vexu_record_open(RECORD_NVM));
}

}  // namespace nvm_test
