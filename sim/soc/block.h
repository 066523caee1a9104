// The SoC's register blocks: the accesses from the firmware and the bus,
// and the block of plain registers.
#pragma once

#include <cstdint>
#include <vector>

#include "core_cm4.h"
#include "sim/cortex_m.h"

namespace sim::soc {

class Soc;

// Raises peripheral interrupt line `irqn` (safe from any thread).
inline void raise_irq(unsigned irqn) { pend(static_cast<unsigned>(CORE_EXC_IRQ0) + irqn); }

// A register block of the SoC. Accesses from the firmware take the SoC lock,
// run the model, then let every model catch up (Soc::pump) before the lock is
// released. bus_read/bus_write are the same accesses with the lock already
// held (the uDMA's bus accesses).
class Block : public RegisterBlock {
 public:
  Block(Soc& soc, uint32_t base, uint32_t size, const char* name);
  uint32_t read(uint32_t offset, unsigned width) final;
  void write(uint32_t offset, uint32_t value, unsigned width) final;
  uint32_t bus_read(uint32_t offset, unsigned width);
  void bus_write(uint32_t offset, uint32_t value, unsigned width);

  const uint32_t base;
  const uint32_t size;
  const char* const name;

 protected:
  // Aligned 32-bit register accesses.
  virtual uint32_t read_reg(uint32_t offset) = 0;
  virtual void write_reg(uint32_t offset, uint32_t value) = 0;
  // The register's value without side effects (narrow writes merge into it).
  virtual uint32_t peek_reg(uint32_t /*offset*/) { return 0; }
  virtual bool gate_open() const { return true; }
  Soc& soc_;
};

// A block whose model gives meaning to some of its registers: the others
// read back what was written (other()).
class ModelledBlock : public Block {
 public:
  ModelledBlock(Soc& soc, uint32_t base, uint32_t size, const char* name)
      : Block(soc, base, size, name), other_(size / 4, 0) {}

 protected:
  // The register at `offset` that the model gives no meaning.
  uint32_t& other(uint32_t offset) { return other_[offset / 4]; }
  uint32_t other(uint32_t offset) const { return other_[offset / 4]; }

 private:
  std::vector<uint32_t> other_;
};

// Plain registers: read back what was written. Writes to the offsets marked as
// logged are recorded in the SoC's write log.
class StoreBlock final : public Block {
 public:
  StoreBlock(Soc& soc, uint32_t base, uint32_t size, const char* name, std::vector<uint32_t> logged_offsets = {});
  uint32_t value(uint32_t offset) const { return words_[offset / 4]; }
  // Counts the block's writes when set.
  uint64_t* write_count = nullptr;

 protected:
  uint32_t read_reg(uint32_t offset) override { return words_[offset / 4]; }
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return words_[offset / 4]; }

 private:
  std::vector<uint32_t> words_;
  std::vector<bool> logged_;
};

}  // namespace sim::soc
