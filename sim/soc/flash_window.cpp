// The window on the common flash that holds the boot record.
#include <algorithm>
#include <cstring>

#include "flash_window.h"
#include "siwx917_regs.h"

namespace sim::soc {

// The 4 KiB window starts out as 0xFF bytes, and only its first MBR_SIZE bytes are zeroed, so the
// record reads as zeros until set_mbr supplies one.
FlashWindow::FlashWindow(Soc& soc) : Block(soc, MBR_FLASH_ADDR, 0x1000, "flash"), bytes_(0x1000, 0xFF) {
  std::fill(bytes_.begin(), bytes_.begin() + MBR_SIZE, 0);
}

void FlashWindow::set_mbr(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > MBR_SIZE) fatal("a boot record has %zu bytes, more than %u", bytes.size(), MBR_SIZE);
  // Zeroing first keeps the tail of a longer, earlier record from surviving behind a shorter one.
  std::fill(bytes_.begin(), bytes_.begin() + MBR_SIZE, 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

uint32_t FlashWindow::read_reg(uint32_t offset) {
  uint32_t v;
  memcpy(&v, &bytes_[offset], 4);
  return v;
}

void FlashWindow::write_reg(uint32_t offset, uint32_t value) {
  fatal("write of 0x%x to memory-mapped flash at 0x%08x", value, base + offset);
}

}  // namespace sim::soc
