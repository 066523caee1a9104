// The hardware random number generator.

#include "vexu_hal/vexu_hal_random.h"

#include <string.h>

#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_bus.h"

namespace {

// Keeps other threads out of a fill: one fill's final stop of the generator
// would otherwise leave another fill reading a stopped generator, whose words
// are not random.
class FillGuard {
 public:
  FillGuard() : locked_(!vexu_kernel_is_irq_or_masked()) {
    if (locked_) {
      state_ = vexu_kernel_lock();
    }
  }
  ~FillGuard() {
    if (locked_ && state_ >= 0) {
      vexu_kernel_restore_lock(state_);
    }
  }
  FillGuard(const FillGuard&) = delete;
  FillGuard& operator=(const FillGuard&) = delete;

 private:
  bool locked_;
  int32_t state_ = -1;
};

}  // namespace

extern "C" {

void vexu_hal_random_init(void) {
  VEXU_LOG_D("RNG", "Initializing RNG");
  vexu_hal_bus_enable(VexuHalBusHWRNG_PCLK);
}

void vexu_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
  vexu_check(buf != nullptr || len == 0);
  FillGuard guard;
  hw_set_bits32(HWRNG_BASE + HWRNG_CTRL_REG, HWRNG_RNG_ST);
  for (uint32_t done = 0; done < len;) {
    const uint32_t word = hw_read32(HWRNG_BASE + HWRNG_RAND_NUM_REG);
    const uint32_t n = len - done < sizeof word ? len - done : sizeof word;
    memcpy(buf + done, &word, n);
    done += n;
  }
  hw_write32(HWRNG_BASE + HWRNG_CTRL_REG, 0);
}

}  // extern "C"
