// The SoC's register blocks: the firmware's accesses under the SoC lock, the
// bus accesses with their byte lanes, and the block of plain registers.
#include "block.h"
#include "soc_internal.h"

namespace sim::soc {

namespace {

// Carries register accesses of 1, 2 or 4 bytes to models that only know aligned 32-bit registers.
// A firmware access takes the SoC lock, checks the clock gate if gates are strict, goes through
// bus_read or bus_write, and pumps the models before unlocking. Callers that already hold the lock
// enter at the bus functions and so skip the gate check and the pump.
uint32_t lane_mask(unsigned width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

}  // namespace

Block::Block(Soc& soc, uint32_t base_, uint32_t size_, const char* name_)
    : base(base_), size(size_), name(name_), soc_(soc) {}

uint32_t Block::read(uint32_t offset, unsigned width) {
  HostScope host;
  uint32_t value;
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    if (soc_.strict_gates() && !gate_open()) {
      fatal("%s read at 0x%08x while its clock gate is closed", name, base + offset);
    }
    // Taken before the pump, so the firmware gets the register as it stood at the access, not
    // after the models caught up.
    value = bus_read(offset, width);
    soc_.pump();
  }
  // Has to stay outside the inner scope, where the lock guard has already released the mutex.
  soc_.after_unlock();
  return value;
}

void Block::write(uint32_t offset, uint32_t value, unsigned width) {
  HostScope host;
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    if (soc_.strict_gates() && !gate_open()) {
      fatal("%s write of 0x%x at 0x%08x while its clock gate is closed", name, value, base + offset);
    }
    bus_write(offset, value, width);
    soc_.pump();
  }
  soc_.after_unlock();
}

uint32_t Block::bus_read(uint32_t offset, unsigned width) {
  unsigned lane = offset & 3u;
  if (lane + width > 4) fatal("%s: unaligned %u-byte read at 0x%08x", name, width, base + offset);
  uint32_t word = read_reg(offset - lane);
  return (word >> (8 * lane)) & lane_mask(width);
}

void Block::bus_write(uint32_t offset, uint32_t value, unsigned width) {
  unsigned lane = offset & 3u;
  // Only accesses that cross a word are refused: 2 bytes at lane 3 make 5, but 2 bytes at lane 1
  // pass. A 4-byte write that gets past here has lane 0.
  if (lane + width > 4) fatal("%s: unaligned %u-byte write at 0x%08x", name, width, base + offset);
  if (width == 4) {
    write_reg(offset, value);
    return;
  }
  uint32_t mask = lane_mask(width) << (8 * lane);
  // Peeks instead of reading, so that a narrow write sets off no read side effects. Writing byte
  // 0xAB at offset 0x12 over 0x11223344 uses mask 0x00FF0000 and stores 0x11AB3344 at 0x10.
  uint32_t merged = (peek_reg(offset - lane) & ~mask) | ((value << (8 * lane)) & mask);
  write_reg(offset - lane, merged);
}

// ---------------------------------------------------------------------------
// StoreBlock

StoreBlock::StoreBlock(Soc& soc, uint32_t base_, uint32_t size_, const char* name_, std::vector<uint32_t> logged)
    : Block(soc, base_, size_, name_), words_(size_ / 4, 0), logged_(size_ / 4, false) {
  // The offsets are in bytes and must lie below the block's size, as the index is not checked.
  for (uint32_t off : logged) logged_[off / 4] = true;
}

void StoreBlock::write_reg(uint32_t offset, uint32_t value) {
  words_[offset / 4] = value;
  if (write_count != nullptr) ++*write_count;
  // Logs the absolute address and the whole word, so a narrow write shows up as its merged value.
  if (logged_[offset / 4]) soc_.record_write(base + offset, value);
}

}  // namespace sim::soc
