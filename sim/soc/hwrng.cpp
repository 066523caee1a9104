// The hardware random number generator.
#include "hwrng.h"
#include "m4clk.h"
#include "soc_internal.h"

namespace sim::soc {

Hwrng::Hwrng(Soc& soc, uint64_t seed_) : ModelledBlock(soc, HWRNG_BASE, 0x100, "HWRNG"), state_(seed_) {}

bool Hwrng::gate_open() const { return soc_.m4clk->gate1(M4CLK_GATE1_HWRNG_PCLK); }

uint32_t Hwrng::read_reg(uint32_t offset) {
  if (offset == HWRNG_CTRL_REG) return ctrl_;
  if (offset == HWRNG_RAND_NUM_REG) {
    // A stopped generator gives a constant, so reading it by mistake shows.
    if (!(ctrl_ & HWRNG_RNG_ST)) return 0;
    // splitmix64: reproducible from the seed.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  return other(offset);
}

uint32_t Hwrng::peek_reg(uint32_t offset) { return offset == HWRNG_CTRL_REG ? ctrl_ : other(offset); }

void Hwrng::write_reg(uint32_t offset, uint32_t value) {
  if (offset == HWRNG_CTRL_REG) {
    ctrl_ = value;
  } else if (offset != HWRNG_RAND_NUM_REG) {
    other(offset) = value;
  }
}

}  // namespace sim::soc
