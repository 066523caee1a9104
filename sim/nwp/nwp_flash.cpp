// The network processor's common flash: NOR cells in a file of the state
// folder (memory only without one).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "sim/core.h"
#include "sim/nwp.h"
#include "sim/state_file.h"

namespace sim::nwp {
namespace {

const char kFlashFile[] = "nwp_common_flash.bin";

struct Flash {
  std::mutex mutex;
  bool loaded = false;
  std::string loaded_for;  // the state folder the cells were loaded from
  std::vector<uint8_t> cells;
};

Flash& flash() {
  static Flash* f = new Flash;
  return *f;
}

// Loads the cells on first use (and again when the state folder changed).
void load_locked(Flash& f) {
  const std::string path = state_path(kFlashFile);
  if (f.loaded && f.loaded_for == path) return;
  f.cells.assign(kFlashSize, 0xFF);
  if (!path.empty()) {
    auto bytes = state_file_read(path);
    if (bytes) std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), kFlashSize), f.cells.begin());
  }
  f.loaded = true;
  f.loaded_for = path;
}

// The write counts as done only once the file holds it.
Status save_locked(Flash& f) {
  const std::string path = state_path(kFlashFile);
  if (path.empty()) return kOk;
  std::string error;
  if (!state_file_write(path, f.cells.data(), f.cells.size(), &error)) {
    fprintf(stderr, "firmware: common flash: %s\n", error.c_str());
    return kFlashFailure;
  }
  return kOk;
}

bool in_range(uint32_t address, uint32_t length) { return address <= kFlashSize && length <= kFlashSize - address; }

}  // namespace

Status flash_read(uint32_t address, uint8_t* out, uint32_t length) {
  if (!in_range(address, length) || (length != 0 && out == nullptr)) return kInvalidParameter;
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  std::copy_n(f.cells.begin() + address, length, out);
  return kOk;
}

Status flash_write(uint32_t address, const uint8_t* data, uint32_t length) {
  if (length == 0 || data == nullptr || !in_range(address, length)) return kInvalidParameter;
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  std::vector<uint8_t> before(f.cells.begin() + address, f.cells.begin() + address + length);
  for (uint32_t i = 0; i < length; ++i) f.cells[address + i] &= data[i];
  Status status = save_locked(f);
  if (status != kOk) std::copy(before.begin(), before.end(), f.cells.begin() + address);
  return status;
}

Status flash_erase(uint32_t address, uint32_t length) {
  if (length == 0 || !in_range(address, length)) return kInvalidParameter;
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  uint32_t first = address / kFlashSectorSize * kFlashSectorSize;
  uint32_t end = std::min<uint32_t>((address + length + kFlashSectorSize - 1) / kFlashSectorSize * kFlashSectorSize,
                                    kFlashSize);
  std::vector<uint8_t> before(f.cells.begin() + first, f.cells.begin() + end);
  std::fill(f.cells.begin() + first, f.cells.begin() + end, 0xFF);
  Status status = save_locked(f);
  if (status != kOk) std::copy(before.begin(), before.end(), f.cells.begin() + first);
  return status;
}

std::vector<uint8_t> flash_image() {
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  return f.cells;
}

bool flash_is_fresh() {
  const std::string path = state_path(kFlashFile);
  return path.empty() || !state_file_read(path).has_value();
}

void flash_set_image(const std::vector<uint8_t>& image) {
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  f.cells.assign(kFlashSize, 0xFF);
  std::copy_n(image.begin(), std::min<size_t>(image.size(), kFlashSize), f.cells.begin());
  save_locked(f);
}

}  // namespace sim::nwp
