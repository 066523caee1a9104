// The UARTs: FIFOs, divisors, flow control and the paced line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "block.h"
#include "sim/cortex_m.h"
#include "siwx917_regs.h"

namespace sim::soc {

enum class LineKind { None, Wire, Log };

class Uart final : public ModelledBlock {
 public:
  Uart(Soc& soc, uint32_t base, const char* name, unsigned irqn, int dma_rx, int dma_tx, LineKind kind, bool paced,
       uint32_t line_credit_chars = 0);

  // Moves bytes that are due (lock held); true when something changed.
  bool service(uint64_t now);
  // Ends one pump: the next one may start the line afresh.
  void end_pump();
  void update_irq();
  void reset_all();

  // DMA request lines.
  bool dma_rx_request() const { return !rx_.empty(); }
  bool dma_tx_request() const { return tx_.size() < capacity(); }
  const int dma_rx_channel;
  const int dma_tx_channel;

  // The wire.
  bool rts_asserted() const;
  void peer_bytes(const uint8_t* data, size_t size);
  size_t peer_backlog() const { return rx_in_.size(); }
  uint32_t baud() const;
  // A character is in the shift register: more follow within a character time.
  bool tx_shifting() const { return tx_busy_; }
  // At halt: everything still in the transmitter goes out at once.
  void drain_tx();

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  bool dlab() const { return lcr_ & UART_LCR_DLAB; }
  size_t capacity() const { return fifo_en_ ? UART_FIFO_DEPTH : 1; }
  uint32_t divisor() const { return (uint32_t(dlh_) << 8) | dll_; }
  uint64_t byte_ns() const;
  unsigned rx_trigger() const;
  uint8_t interrupt_id(uint64_t now) const;
  uint32_t usr() const;
  uint32_t lsr() const;
  bool cts_asserted() const;
  bool tx_can_start() const;
  bool rx_line_open() const;
  void complete_tx(uint8_t byte);
  void rx_push(uint8_t byte);
  void push_tx(uint8_t byte);
  uint8_t pop_rx();
  void set_fifo(bool enabled);
  void clear_tx();
  void check_stuck_poll();
  void on_tx_done(uint64_t token);
  void on_rx_done(uint64_t token);
  void note_rx_stall();
  uint64_t rx_restart(uint64_t now) const;
  uint64_t tx_restart(uint64_t now) const;
  uint64_t host_lost_since(uint64_t from, LagMark then, uint64_t now, bool from_last_idle) const;

  const unsigned irqn_;
  const LineKind kind_;
  bool paced_;
  const uint32_t line_credit_chars_;

  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlh_ = 0, fcr_ = 0;
  uint32_t dlf_ = 0;
  bool fifo_en_ = false;
  bool htx_ = false;
  uint8_t lsr_err_ = 0;
  uint8_t msr_delta_ = 0;
  bool last_cts_ = false;
  bool thre_flag_ = false;
  bool irq_line_ = false;
  uint8_t last_rx_byte_ = 0;
  uint64_t last_rx_ns_ = 0;
  std::deque<uint8_t> rx_, tx_;

  // Transmitter: one byte in the shift register while a timed event runs.
  bool tx_busy_ = false;
  uint8_t tx_shift_ = 0;
  uint64_t tx_event_ = 0;
  uint64_t tx_token_ = 0;
  uint64_t tx_line_free_ = 0;
  bool tx_chained_ = false;
  // The transmitter ran out of bytes at tx_line_free_; tx_idle_mark_ is the
  // host's lag then (sim::lag_mark).
  bool tx_idle_ = false;
  LagMark tx_idle_mark_;
  // Receiver: bytes the peer has sent that are not yet in the FIFO.
  std::deque<uint8_t> rx_in_;
  bool rx_busy_ = false;
  uint64_t rx_event_ = 0;
  uint64_t rx_token_ = 0;
  uint64_t rx_line_free_ = 0;
  bool rx_chained_ = false;
  uint64_t rx_waiting_since_ = 0;  // when the peer's first waiting byte came in
  // The receiver held the peer off (RTS) with bytes waiting, since stall_from_;
  // stall_mark_ is the host's lag then (sim::lag_mark).
  bool rx_stalled_ = false;
  uint64_t rx_stall_from_ = 0;
  LagMark rx_stall_mark_;
  uint32_t stuck_polls_ = 0;
};

}  // namespace sim::soc
