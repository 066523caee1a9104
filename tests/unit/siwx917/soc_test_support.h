// Helpers for the SoC model tests: a peer on a socket pair, register shortcuts,
// a uDMA descriptor table and waits that let simulated time run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "semphr.h"
#include "sim/board.h"
#include "sim/cortex_m.h"
#include "sim/soc.h"
#include "sim_test.h"
#include "sim_test_support.h"
#include "siwx917_regs.h"
#include "task.h"
#include "usart0_peer.h"

namespace soct {

// The exception number of peripheral line `irq` (what IPSR shows in its handler).
constexpr uint32_t exc(unsigned irq) { return static_cast<uint32_t>(CORE_EXC_IRQ0) + irq; }

inline void install_irq(unsigned irq, void (*handler)(), uint32_t priority) {
  sim::set_vector(exc(irq), handler);
  NVIC_SetPriority(static_cast<int32_t>(irq), priority);
  NVIC_EnableIRQ(static_cast<int32_t>(irq));
}

using sim_test::wait_until;

using Peer = sim_test::Usart0Peer;
using sim_test::pattern;
using sim_test::start_soc_with_peer;

inline uint32_t rd(uint32_t addr) { return hw_read32(addr); }
inline void wr(uint32_t addr, uint32_t value) { hw_write32(addr, value); }

// Programs a UART for 8N1 with divisor `div` (in sixty-fourths, as the driver
// computes it), FIFOs on and the given modem control.
inline void uart_setup(uint32_t base, uint32_t div, uint32_t mcr) {
  wr(base + UART_LCR, UART_LCR_DLAB);
  wr(base + UART_DLL, (div >> 6) & 0xFF);
  wr(base + UART_DLH, div >> 14);
  wr(base + UART_DLF, div & 0x3F);
  wr(base + UART_LCR, UART_LCR_8N1);
  wr(base + UART_FCR, UART_FCR_FIFOE | UART_FCR_DMAM);
  wr(base + UART_MCR, mcr);
}

constexpr uint32_t kDiv11M25 = 64;    // 11,250,000 baud at 180 MHz
constexpr uint32_t kDiv230k4 = 3125;  // 230,400 baud at 180 MHz

// Polled transmit of every byte (waits while the FIFO is full).
inline void uart_send_polled(uint32_t base, const std::string& bytes) {
  for (char c : bytes) {
    while (!(rd(base + UART_USR) & UART_USR_TFNF)) {
    }
    wr(base + UART_THR, static_cast<uint8_t>(c));
  }
}

// The uDMA descriptor table (in the executable's static memory, below 4 GiB).
struct DmaTable {
  alignas(1024) uint8_t bytes[1024];
};
inline DmaTable g_dma_table;

inline void dma_init() {
  memset(g_dma_table.bytes, 0, sizeof g_dma_table.bytes);
  wr(UDMA0_BASE + CTRL_BASE_PTR, hw_dma_addr(g_dma_table.bytes));
  wr(UDMA0_BASE + UDMA_CONFIG_CTRL_REG, 1);
  wr(UDMA0_BASE + DMA_CFG, DMA_CFG_MASTER_ENABLE);
}

inline uint32_t desc_word(unsigned ch, uint32_t offset) {
  uint32_t v;
  memcpy(&v, g_dma_table.bytes + ch * UDMA_DESC_SIZE + offset, 4);
  return v;
}

// A byte-wide Basic transfer of `count` items on channel `ch`.
inline void dma_start(unsigned ch, uint32_t src, bool src_inc, uint32_t dst, bool dst_inc, uint32_t count) {
  uint32_t config = UDMA_CFG_CYCLE_BASIC | ((count - 1) << UDMA_CFG_N_MINUS_1_Pos) |
                    ((src_inc ? 0u : UDMA_INC_NONE) << UDMA_CFG_SRC_INC_Pos) |
                    ((dst_inc ? 0u : UDMA_INC_NONE) << UDMA_CFG_DST_INC_Pos);
  uint32_t src_end = src_inc ? src + count - 1 : src;
  uint32_t dst_end = dst_inc ? dst + count - 1 : dst;
  uint8_t* d = g_dma_table.bytes + ch * UDMA_DESC_SIZE;
  memcpy(d + UDMA_DESC_SRC_END, &src_end, 4);
  memcpy(d + UDMA_DESC_DST_END, &dst_end, 4);
  memcpy(d + UDMA_DESC_CONFIG, &config, 4);
  wr(UDMA0_BASE + CHNL_ENABLE_CLR, 1u << ch);
  wr(UDMA0_BASE + CHNL_PRI_ALT_CLR, 1u << ch);
  wr(UDMA0_BASE + CHNL_ENABLE_SET, 1u << ch);
}

// A uDMA0 completion handler that acknowledges every done channel, remembers
// them with the exception it ran in, and wakes the waiting task.
struct DmaCompletion {
  SemaphoreHandle_t sem = nullptr;
  StaticSemaphore_t buffer;
  volatile uint32_t channels = 0;
  volatile uint32_t ipsr = 0;
  volatile unsigned count = 0;
  volatile uint64_t time_ns = 0;
};
inline DmaCompletion g_dma_done;

inline void udma0_handler() {
  uint32_t done = rd(UDMA0_BASE + UDMA_DONE_STATUS_REG);
  g_dma_done.channels = g_dma_done.channels | done;
  g_dma_done.ipsr = __get_IPSR();
  g_dma_done.count = g_dma_done.count + 1;
  g_dma_done.time_ns = sim::now_ns();
  wr(UDMA0_BASE + UDMA_DONE_STATUS_REG, done);
  BaseType_t woken = pdFALSE;
  xSemaphoreGiveFromISR(g_dma_done.sem, &woken);
  portYIELD_FROM_ISR(woken);
}

inline void install_dma_completion() {
  g_dma_done.channels = 0;
  g_dma_done.count = 0;
  g_dma_done.sem = xSemaphoreCreateBinaryStatic(&g_dma_done.buffer);
  install_irq(UDMA0_IRQn, udma0_handler, 10);
}

}  // namespace soct
