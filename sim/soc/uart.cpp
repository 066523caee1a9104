// The UARTs.
//
// Each UART has a 16-byte transmit and receive FIFO, a divisor latch with a
// fractional part and RTS/CTS automatic flow control. A paced UART moves one
// character per character time (start, data, parity and stop bits at the baud
// rate derived from its divisors and the core clock) with timed events, so
// throughput means the same in real and in virtual time.
#include <algorithm>

#include "m4clk.h"
#include "soc_internal.h"
#include "uart.h"
#include "wire.h"

namespace sim::soc {

Uart::Uart(Soc& soc, uint32_t base_, const char* name_, unsigned irqn, int dma_rx, int dma_tx, LineKind kind,
           bool paced, uint32_t line_credit_chars)
    : ModelledBlock(soc, base_, 0x100, name_),
      dma_rx_channel(dma_rx),
      dma_tx_channel(dma_tx),
      irqn_(irqn),
      kind_(kind),
      paced_(paced),
      line_credit_chars_(line_credit_chars),
      last_cts_(kind != LineKind::Wire) {}

bool Uart::gate_open() const {
  switch (base) {
    case USART0_BASE: return soc_.m4clk->gate1(M4CLK_GATE1_USART1_PCLK | M4CLK_GATE1_USART1_SCLK);
    case UART1_BASE: return soc_.m4clk->gate1(M4CLK_GATE1_USART2_PCLK | M4CLK_GATE1_USART2_SCLK);
    default: {
      uint32_t ulp = soc_.ulpclk->value(ULPCLK_GATE_REG);
      uint32_t need = ULPCLK_GATE_UART_PCLK | ULPCLK_GATE_UART_SCLK;
      return (ulp & need) == need && soc_.m4clk->gate1(M4CLK_GATE1_ULPSS_CLK);
    }
  }
}

uint64_t Uart::byte_ns() const {
  uint32_t div = divisor();
  if (div == 0) return 0;
  unsigned data_bits = 5 + (lcr_ & UART_LCR_DLS_Msk);
  unsigned half_bits = 2 * (1 + data_bits + ((lcr_ & UART_LCR_PEN) ? 1 : 0));
  half_bits += (lcr_ & UART_LCR_STOP) ? (data_bits == 5 ? 3 : 4) : 2;
  // baud = 4 * clock / (64 * divisor + fraction)
  uint64_t num = uint64_t(half_bits) * 1000000000ull * (64ull * div + dlf_);
  uint64_t den = 8ull * core_clock_hz();
  return (num + den / 2) / den;
}

uint32_t Uart::baud() const {
  uint32_t div = divisor();
  if (div == 0) return 0;
  return static_cast<uint32_t>(4ull * core_clock_hz() / (64ull * div + dlf_));
}

unsigned Uart::rx_trigger() const {
  if (!fifo_en_) return 1;
  static constexpr unsigned kLevels[4] = {1, UART_FIFO_DEPTH / 4, UART_FIFO_DEPTH / 2, UART_FIFO_DEPTH - 2};
  return kLevels[(fcr_ >> UART_FCR_RT_Pos) & 3];
}

bool Uart::cts_asserted() const {
  if (mcr_ & UART_MCR_LOOPBACK) return mcr_ & UART_MCR_RTS;
  if (kind_ == LineKind::Wire) return !soc_.wire->cts_level();
  return true;  // no CTS input: tied active
}

bool Uart::rts_asserted() const {
  if (mcr_ & UART_MCR_LOOPBACK) return false;
  if (!(mcr_ & UART_MCR_RTS)) return false;
  if (mcr_ & UART_MCR_AFCE) return rx_.size() < capacity();
  return true;
}

bool Uart::tx_can_start() const {
  if (divisor() == 0 || htx_) return false;
  if ((mcr_ & UART_MCR_AFCE) && !cts_asserted()) return false;
  if (mcr_ & UART_MCR_LOOPBACK) return true;
  if (kind_ == LineKind::Wire) return soc_.wire->accepts_tx();
  return true;
}

bool Uart::rx_line_open() const { return kind_ == LineKind::Wire && divisor() != 0 && rts_asserted(); }

void Uart::complete_tx(uint8_t byte) {
  if (mcr_ & UART_MCR_LOOPBACK) {
    rx_push(byte);
    return;
  }
  switch (kind_) {
    case LineKind::Wire: soc_.wire->transmit(byte); break;
    case LineKind::Log: soc_.log_byte(byte); break;
    case LineKind::None: break;
  }
}

void Uart::rx_push(uint8_t byte) {
  if (rx_.size() >= capacity()) {
    lsr_err_ |= UART_LSR_OE;  // the character is lost
    return;
  }
  rx_.push_back(byte);
  last_rx_ns_ = soc_.now();
}

void Uart::push_tx(uint8_t byte) {
  thre_flag_ = false;
  if (tx_.size() >= capacity()) return;  // overflow: the write is lost, as on the chip
  tx_.push_back(byte);
}

uint8_t Uart::pop_rx() {
  if (rx_.empty()) return last_rx_byte_;
  last_rx_byte_ = rx_.front();
  rx_.pop_front();
  last_rx_ns_ = soc_.now();
  return last_rx_byte_;
}

void Uart::peer_bytes(const uint8_t* data, size_t size) {
  // After a read-ahead that ran dry in a burst, the peer's bytes were waiting
  // in the socket all along.
  if (rx_in_.empty()) rx_waiting_since_ = rx_stalled_ ? std::min(rx_stall_from_, soc_.now()) : soc_.now();
  rx_in_.insert(rx_in_.end(), data, data + size);
}

void Uart::set_fifo(bool enabled) {
  if (enabled != fifo_en_) {
    rx_.clear();
    clear_tx();
  }
  fifo_en_ = enabled;
  fcr_ = static_cast<uint8_t>((fcr_ & ~UART_FCR_FIFOE) | (enabled ? UART_FCR_FIFOE : 0));
}

void Uart::clear_tx() {
  tx_.clear();
  thre_flag_ = true;
}

void Uart::reset_all() {
  ier_ = lcr_ = mcr_ = scr_ = dll_ = dlh_ = fcr_ = 0;
  dlf_ = 0;
  fifo_en_ = false;
  htx_ = false;
  lsr_err_ = 0;
  msr_delta_ = 0;
  thre_flag_ = false;
  rx_.clear();
  tx_.clear();
  if (tx_busy_) cancel_event(tx_event_);
  if (rx_busy_) cancel_event(rx_event_);
  tx_busy_ = rx_busy_ = false;
  ++tx_token_;
  ++rx_token_;
}

uint32_t Uart::usr() const {
  uint32_t v = 0;
  if (tx_busy_ || !tx_.empty() || rx_busy_) v |= UART_USR_BUSY;
  if (tx_.size() < capacity()) v |= UART_USR_TFNF;
  if (tx_.empty()) v |= UART_USR_TFE;
  if (!rx_.empty()) v |= UART_USR_RFNE;
  if (rx_.size() >= capacity()) v |= UART_USR_RFF;
  return v;
}

uint32_t Uart::lsr() const {
  uint32_t v = lsr_err_;
  if (!rx_.empty()) v |= UART_LSR_DR;
  if (tx_.empty()) v |= UART_LSR_THRE;
  if (tx_.empty() && !tx_busy_) v |= UART_LSR_TEMT;
  return v;
}

uint8_t Uart::interrupt_id(uint64_t now) const {
  if ((ier_ & UART_IER_ELSI) && (lsr_err_ & (UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI))) {
    return UART_IIR_RX_LINE_STATUS;
  }
  if (ier_ & UART_IER_ERBFI) {
    if (rx_.size() >= rx_trigger()) return UART_IIR_RX_DATA;
    if (!rx_.empty() && now - last_rx_ns_ >= 4 * byte_ns()) return UART_IIR_CHAR_TIMEOUT;
  }
  if ((ier_ & UART_IER_ETBEI) && thre_flag_) return UART_IIR_THR_EMPTY;
  if ((ier_ & UART_IER_EDSSI) && msr_delta_) return UART_IIR_MODEM_STATUS;
  return UART_IIR_NONE;
}

void Uart::update_irq() {
  bool cts = cts_asserted();
  if (cts != last_cts_) {
    msr_delta_ |= UART_MSR_DCTS;
    last_cts_ = cts;
  }
  bool line = interrupt_id(soc_.now()) != UART_IIR_NONE;
  if (line && !irq_line_) raise_irq(irqn_);
  irq_line_ = line;
}

// A poll of the transmitter's status that can never succeed would hang the
// firmware silently; say what is wrong instead.
void Uart::check_stuck_poll() {
  bool stuck = !tx_.empty() && !tx_busy_ && (divisor() == 0 || htx_);
  if (!stuck) {
    stuck_polls_ = 0;
    return;
  }
  if (++stuck_polls_ > 2000000) {
    fatal("%s: the transmitter is polled but cannot run (divisor latch %u, transmit halt %d)", name, divisor(),
          htx_ ? 1 : 0);
  }
}

uint32_t Uart::read_reg(uint32_t offset) {
  switch (offset) {
    case UART_RBR: return dlab() ? dll_ : pop_rx();
    case UART_IER: return dlab() ? dlh_ : ier_;
    case UART_IIR: {
      uint8_t id = interrupt_id(soc_.now());
      if (id == UART_IIR_THR_EMPTY) thre_flag_ = false;
      return (fifo_en_ ? UART_IIR_FIFOS_ENABLED : 0u) | id;
    }
    case UART_LCR: return lcr_;
    case UART_MCR: return mcr_;
    case UART_LSR: {
      check_stuck_poll();
      uint32_t v = lsr();
      lsr_err_ = 0;
      return v;
    }
    case UART_MSR: {
      uint32_t v = msr_delta_ | (cts_asserted() ? UART_MSR_CTS : 0u);
      msr_delta_ = 0;
      return v;
    }
    case UART_SCR: return scr_;
    case UART_USR:
      check_stuck_poll();
      // The log's line has no receiver: its status changes only when the
      // character in the shift register has gone out.
      if (kind_ == LineKind::Log && paced_ && tx_busy_) poll_unchanged_until(tx_line_free_);
      return usr();
    case UART_TFL: return static_cast<uint32_t>(tx_.size());
    case UART_RFL: return static_cast<uint32_t>(rx_.size());
    case UART_SRR:
    case UART_DMASA: return 0;  // write-only
    case UART_SRTS: return (mcr_ & UART_MCR_RTS) ? 1u : 0u;
    case UART_SBCR: return (lcr_ & UART_LCR_BC) ? 1u : 0u;
    case UART_SFE: return fifo_en_ ? 1u : 0u;
    case UART_SRT: return (fcr_ >> UART_FCR_RT_Pos) & 3u;
    case UART_STET: return (fcr_ >> UART_FCR_TET_Pos) & 3u;
    case UART_SDMAM: return (fcr_ & UART_FCR_DMAM) ? 1u : 0u;
    case UART_HTX: return htx_ ? 1u : 0u;
    case UART_DLF: return dlf_;
    default: return other(offset);
  }
}

uint32_t Uart::peek_reg(uint32_t offset) {
  switch (offset) {
    case UART_RBR: return dlab() ? dll_ : 0;
    case UART_IER: return dlab() ? dlh_ : ier_;
    case UART_FCR: return 0;
    case UART_LCR: return lcr_;
    case UART_MCR: return mcr_;
    case UART_SCR: return scr_;
    case UART_DLF: return dlf_;
    case UART_LSR:
    case UART_MSR:
    case UART_USR:
    case UART_TFL:
    case UART_RFL:
    case UART_SRR:
    case UART_DMASA: return 0;
    default: return read_reg(offset);
  }
}

void Uart::write_reg(uint32_t offset, uint32_t value) {
  uint8_t b = static_cast<uint8_t>(value);
  switch (offset) {
    case UART_THR:
      if (dlab()) {
        dll_ = b;
      } else {
        push_tx(b);
      }
      return;
    case UART_IER:
      if (dlab()) {
        dlh_ = b;
      } else {
        bool was = ier_ & UART_IER_ETBEI;
        ier_ = b & 0x8Fu;
        if (!was && (ier_ & UART_IER_ETBEI) && tx_.empty()) thre_flag_ = true;
      }
      return;
    case UART_FCR:
      set_fifo(value & UART_FCR_FIFOE);
      if (value & UART_FCR_RFIFOR) rx_.clear();
      if (value & UART_FCR_XFIFOR) clear_tx();
      fcr_ = static_cast<uint8_t>(value & ~(UART_FCR_RFIFOR | UART_FCR_XFIFOR));
      return;
    case UART_LCR: lcr_ = b; return;
    case UART_MCR: mcr_ = b & 0x7Fu; return;
    case UART_SCR: scr_ = b; return;
    case UART_LSR:
    case UART_MSR:
    case UART_USR:
    case UART_TFL:
    case UART_RFL: return;  // read-only
    case UART_SRR:
      if (value & UART_SRR_UR) reset_all();
      if (value & UART_SRR_RFR) rx_.clear();
      if (value & UART_SRR_XFR) clear_tx();
      return;
    case UART_SRTS: mcr_ = static_cast<uint8_t>((mcr_ & ~UART_MCR_RTS) | ((value & 1) ? UART_MCR_RTS : 0)); return;
    case UART_SBCR: lcr_ = static_cast<uint8_t>((lcr_ & ~UART_LCR_BC) | ((value & 1) ? UART_LCR_BC : 0)); return;
    case UART_SFE: set_fifo(value & 1); return;
    case UART_SRT:
      fcr_ = static_cast<uint8_t>((fcr_ & ~(3u << UART_FCR_RT_Pos)) | ((value & 3) << UART_FCR_RT_Pos));
      return;
    case UART_STET:
      fcr_ = static_cast<uint8_t>((fcr_ & ~(3u << UART_FCR_TET_Pos)) | ((value & 3) << UART_FCR_TET_Pos));
      return;
    case UART_SDMAM: fcr_ = static_cast<uint8_t>((fcr_ & ~UART_FCR_DMAM) | ((value & 1) ? UART_FCR_DMAM : 0)); return;
    case UART_HTX: htx_ = value & 1; return;
    case UART_DMASA: return;  // requests are re-evaluated continuously; nothing stays pending
    case UART_DLF: dlf_ = value & 0x3Fu; return;
    default: other(offset) = value; return;
  }
}

bool Uart::service(uint64_t now) {
  bool progress = false;
  // Transmitter: the FIFO's head moves to the shift register, which takes one
  // character time to empty.
  for (;;) {
    if (!tx_busy_ && tx_.empty() && !tx_idle_ && paced_ && kind_ == LineKind::Wire) {
      tx_idle_ = true;
      tx_idle_mark_ = lag_mark();
    }
    if (tx_busy_ || tx_.empty() || !tx_can_start()) break;
    uint8_t byte = tx_.front();
    tx_.pop_front();
    if (tx_.empty()) thre_flag_ = true;
    progress = true;
    if (!paced_) {
      complete_tx(byte);
      continue;
    }
    // Back to back characters follow the previous one's end, even when the
    // host timer ran late; after a pause the line starts afresh.
    uint64_t start = tx_chained_ ? tx_line_free_ : tx_restart(now);
    tx_idle_ = false;
    uint64_t done = start + byte_ns();
    tx_line_free_ = done;
    if (done <= now) {
      complete_tx(byte);
      tx_chained_ = true;
      continue;
    }
    tx_busy_ = true;
    tx_shift_ = byte;
    uint64_t token = ++tx_token_;
    tx_event_ = soc_.schedule(done, [this, token] { on_tx_done(token); });
    break;
  }

  // Receiver: the peer's next character arrives one character time after the
  // line became free.
  for (;;) {
    if (rx_busy_ || rx_in_.empty()) break;
    if (!rx_line_open()) {
      note_rx_stall();
      break;
    }
    progress = true;
    if (!paced_) {
      uint8_t byte = rx_in_.front();
      rx_in_.pop_front();
      rx_push(byte);
      continue;
    }
    uint64_t start = rx_chained_ ? rx_line_free_ : rx_restart(now);
    rx_stalled_ = false;
    uint64_t done = start + byte_ns();
    rx_line_free_ = done;
    if (done <= now) {
      uint8_t byte = rx_in_.front();
      rx_in_.pop_front();
      rx_push(byte);
      rx_chained_ = true;
      // A burst that empties the read-ahead while still behind the clock, with
      // the peer's next bytes still in the socket: the host has not read them
      // yet; that time is the host's too.
      if (rx_in_.empty() && done < now && line_credit_chars_ != 0 && kind_ == LineKind::Wire &&
          soc_.wire->peer_has_more()) {
        rx_stalled_ = true;
        rx_stall_from_ = done;
        rx_stall_mark_ = lag_mark();
      }
      continue;
    }
    rx_busy_ = true;
    uint64_t token = ++rx_token_;
    rx_event_ = soc_.schedule(done, [this, token] { on_rx_done(token); });
    break;
  }
  return progress;
}

// The receiver holds the peer off while bytes wait on its side: the line
// could have carried them from the later of the last character's end and the
// first waiting byte's arrival.
void Uart::note_rx_stall() {
  if (rx_stalled_ || !paced_ || kind_ != LineKind::Wire) return;
  rx_stalled_ = true;
  rx_stall_from_ = std::max(rx_line_free_, rx_waiting_since_);
  rx_stall_mark_ = lag_mark();
}

// Where the line starts again after a pause. After a stall, the line time the
// host itself lost meanwhile (the stall less the chip's own time in it) is
// given back, up to line_credit_chars_ characters: the characters that time
// would have carried arrive at once. Each character still starts no earlier
// than the previous one's end and than its own arrival from the peer, so the
// line never carries more than its baud rate allows since the peer started
// sending; only time the chip would have spent (its own work, its waits)
// stays lost, as on the chip.
uint64_t Uart::rx_restart(uint64_t now) const {
  uint64_t fresh = std::max(now, rx_line_free_);
  if (!rx_stalled_ || line_credit_chars_ == 0) return fresh;
  // The peer's bytes were waiting all along: the firmware's every delay since
  // the stall began held them up.
  uint64_t lost = host_lost_since(rx_stall_from_, rx_stall_mark_, now, false);
  return std::max({now - lost, rx_line_free_, rx_waiting_since_});
}

// The same for the transmitter: when it ran dry because the firmware had not
// given it the next bytes yet, the host's share of that pause is given back
// (the firmware's own time, its waits included, stays on the line).
uint64_t Uart::tx_restart(uint64_t now) const {
  uint64_t fresh = std::max(now, tx_line_free_);
  if (!tx_idle_ || line_credit_chars_ == 0 || kind_ != LineKind::Wire || tx_line_free_ == 0) return fresh;
  // A CPU that waited meanwhile waited for the outside world (a request, a
  // frame from the air): only what the host lost after that wait delayed
  // these bytes.
  uint64_t lost = host_lost_since(tx_line_free_, tx_idle_mark_, now, true);
  return std::max(now - lost, tx_line_free_);
}

// The host's share of the time since `from`, at most the credit.
uint64_t Uart::host_lost_since(uint64_t from, LagMark then, uint64_t now, bool from_last_idle) const {
  return std::min({host_lost_ns(from, then, from_last_idle), uint64_t(line_credit_chars_) * byte_ns(), now});
}

void Uart::end_pump() {
  tx_chained_ = false;
  rx_chained_ = false;
}

void Uart::on_tx_done(uint64_t token) {
  if (token != tx_token_ || !tx_busy_) return;
  tx_busy_ = false;
  complete_tx(tx_shift_);
  tx_chained_ = true;
}

void Uart::on_rx_done(uint64_t token) {
  if (token != rx_token_ || !rx_busy_) return;
  rx_busy_ = false;
  if (!rx_in_.empty()) {
    uint8_t byte = rx_in_.front();
    rx_in_.pop_front();
    rx_push(byte);
  }
  rx_chained_ = true;
}

void Uart::drain_tx() {
  if (tx_busy_) {
    tx_busy_ = false;
    ++tx_token_;
    complete_tx(tx_shift_);
  }
  while (!tx_.empty() && (kind_ != LineKind::Wire || tx_can_start())) {
    complete_tx(tx_.front());
    tx_.pop_front();
  }
}

}  // namespace sim::soc
