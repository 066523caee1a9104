// The hardware random number generator.
#pragma once

#include <cstdint>

#include "block.h"

namespace sim::soc {

class Hwrng final : public ModelledBlock {
 public:
  explicit Hwrng(Soc& soc, uint64_t seed);
  // Restarts the sequence: the same seed gives the same numbers again.
  void seed(uint64_t seed) { state_ = seed; }

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  uint32_t ctrl_ = 0;
  // Advances by a fixed step on each random-number read while the generator runs; peeks leave it
  // alone.
  uint64_t state_ = 0;
};

}  // namespace sim::soc
