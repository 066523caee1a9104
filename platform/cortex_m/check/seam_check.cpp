// The target side of the hardware seam: register primitives and core
// intrinsics as the chip build compiles them.
#include "core_cm4.h"
#include "hw.h"

extern "C" uint32_t seam_check(uint32_t addr) {
  hw_modify32(addr, 0xF0u, 0x30u);
  __disable_irq();
  uint32_t v = hw_read32(addr) + __get_IPSR() + __get_PRIMASK() + __get_BASEPRI();
  __set_BASEPRI(0x14u);
  __DSB();
  __ISB();
  __enable_irq();
  NVIC_SetPriority(5, 10);
  NVIC_EnableIRQ(5);
  hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  return v + hw_dma_addr(&v);
}
