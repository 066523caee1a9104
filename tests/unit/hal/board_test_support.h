// Helpers for the driver tests: the simulated board with the drivers'
// interrupt handlers in the vector table, with or without a peer on USART0's
// wire, and small records of what interrupt callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core_cm4.h"
#include "hw.h"
#include "irq_test_support.h"
#include "runtime_test.h"
#include "sim/board.h"
#include "sim/core.h"
#include "sim/soc.h"
#include "sim_test.h"
#include "sim_test_support.h"
#include "siwx917_regs.h"
#include "usart0_peer.h"
#include "vexu/core/kernel.h"
#include "vexu_hal/vexu_hal_dma.h"
#include "vexu_hal/vexu_hal_gpio.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_serial.h"

namespace board_test {

using irq_test::exc;
using irq_test::kHalt;

// The drivers' handlers in the vector table, as the chip's vector table binds
// them. Lines stay disabled until a driver enables them.
inline void install_vectors() {
  void (*const hp[])() = {IRQ052_Handler, IRQ053_Handler, IRQ054_Handler, IRQ055_Handler,
                          IRQ056_Handler, IRQ057_Handler, IRQ058_Handler, IRQ059_Handler};
  for (unsigned k = 0; k < 8; ++k) sim::set_vector(exc(EGPIO_PIN_0_IRQn + k), hp[k]);
  sim::set_vector(exc(ULP_EGPIO_PIN_IRQn), IRQ018_Handler);
  sim::set_vector(exc(ULP_EGPIO_GROUP_IRQn), IRQ019_Handler);
  sim::set_vector(exc(NPSS_TO_MCU_GPIO_INTR_IRQn), IRQ021_Handler);
  sim::set_vector(exc(EGPIO_GROUP_0_IRQn), IRQ050_Handler);
  sim::set_vector(exc(EGPIO_GROUP_1_IRQn), IRQ051_Handler);
  sim::set_vector(exc(UDMA0_IRQn), IRQ033_Handler);
  sim::set_vector(exc(USART0_IRQn), IRQ038_Handler);
  sim::set_vector(exc(UART1_IRQn), IRQ039_Handler);
  sim::set_vector(exc(ULPSS_UART_IRQn), IRQ012_Handler);
  sim::set_vector(exc(QEI_IRQn), IRQ049_Handler);
}

// A fresh simulated SoC with the handlers installed.
inline void start_board(sim::SocConfig config = {}) {
  sim::soc_init(config);
  install_vectors();
}

using Peer = sim_test::Usart0Peer;
using sim_test::pattern;

inline void start_board_with_peer(Peer& peer, sim::SocConfig config = {}) {
  sim_test::start_soc_with_peer(peer, config);
  install_vectors();
}

using sim_test::wait_until;

// What interrupt callbacks saw, in order: no allocation in interrupt context.
struct Event {
  uintptr_t context;
  uint32_t exception;  // IPSR in the callback
  int32_t value;       // event bits, a delta, ...
};
struct Events {
  static constexpr unsigned kMax = 64;
  Event items[kMax];
  volatile unsigned count = 0;
  void add(void* context, int32_t value) {
    if (count < kMax) items[count] = Event{reinterpret_cast<uintptr_t>(context), __get_IPSR(), value};
    count = count + 1;
  }
  void clear() { count = 0; }
};

// The firmware expects a crash with `message`.
#define EXPECT_BOARD_CRASH(body, message)                                               \
  EXPECT_EXIT(runtime_test::run_here(body), testing::ExitedWithCode(board_test::kHalt), \
              runtime_test::literal_regex(message))

}  // namespace board_test
