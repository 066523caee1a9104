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
  bool from_file = false;  // false: a fresh device's erased flash
  std::vector<uint8_t> cells;
};

// The model's memory is host memory, whoever asks first (the board's start-up
// asks while it holds the simulated CPU).
Flash& flash() {
  sim::HostScope host;
  static Flash* f = new Flash;
  return *f;
}

// Loads the cells once for the current state folder. Only a missing file is
// a fresh device's erased flash; a file of any other size than the flash's is
// refused and left as it is (read as erased or cut cells, it would lose the
// key store at the next write).
bool load_locked(Flash& f, std::string* error) {
  sim::HostScope host;
  const std::string path = state_path(kFlashFile);
  if (f.loaded && f.loaded_for == path) return true;
  std::optional<std::vector<uint8_t>> bytes;
  if (!path.empty() && !state_file_load(path, kFlashSize, "the common flash", &bytes, error)) return false;
  f.from_file = bytes.has_value();
  f.cells = bytes ? std::move(*bytes) : std::vector<uint8_t>(kFlashSize, 0xFF);
  f.loaded = true;
  f.loaded_for = path;
  return true;
}

void load_locked(Flash& f) {
  std::string error;
  if (!load_locked(f, &error)) sim::fatal("%s", error.c_str());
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
  f.from_file = true;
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
  uint32_t end =
      std::min<uint32_t>((address + length + kFlashSectorSize - 1) / kFlashSectorSize * kFlashSectorSize, kFlashSize);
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
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  load_locked(f);
  return !f.from_file;
}

bool flash_load(std::string* error) {
  Flash& f = flash();
  std::lock_guard lk(f.mutex);
  return load_locked(f, error);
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
