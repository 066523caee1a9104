// Internals of the simulated SoC shared by its models.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_cm4.h"
#include "sim/board.h"
#include "sim/core.h"
#include "sim/soc.h"
#include "siwx917_regs.h"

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

// Plain registers: read back what was written. Writes to the offsets marked as
// logged are recorded in the SoC's write log.
class StoreBlock final : public Block {
 public:
  StoreBlock(Soc& soc, uint32_t base, uint32_t size, const char* name, std::vector<uint32_t> logged_offsets = {});
  uint32_t value(uint32_t offset) const { return words_[offset / 4]; }

 protected:
  uint32_t read_reg(uint32_t offset) override { return words_[offset / 4]; }
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return words_[offset / 4]; }

 private:
  std::vector<uint32_t> words_;
  std::vector<bool> logged_;
};

// ---- clocks ----
class M4Clk final : public Block {
 public:
  explicit M4Clk(Soc& soc);
  bool gate1(uint32_t mask) const { return (gates_[0] & mask) == mask; }
  bool gate2(uint32_t mask) const { return (gates_[1] & mask) == mask; }
  bool gate3(uint32_t mask) const { return (gates_[2] & mask) == mask; }

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }

 private:
  std::array<uint32_t, 3> gates_{};
  std::vector<uint32_t> other_;
  uint32_t core_src_ = M4CLK_CORE_CLK_SRC_SOC_PLL;
  uint32_t soc_pll_hz_;
  uint32_t intf_pll_hz_ = 160000000u;
};

// ---- UARTs ----
class Wire;

enum class LineKind { None, Wire, Log };

class Uart final : public Block {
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
  // At halt: everything still in the transmitter goes out at once.
  void drain_tx();
  void set_paced(bool paced) { paced_ = paced; }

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
  std::vector<uint32_t> other_;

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

// USART0's wire: the lines shared by the GPIO and USART0 models and the
// socket to the peer, served by a host thread.
class Wire {
 public:
  explicit Wire(Soc& soc) : soc_(soc) {}
  ~Wire();
  // true = high: deasserted.
  bool cts_level() const { return cts_override_ ? *cts_override_ : !present(); }
  bool present() const { return fd_ >= 0 && !hup_ && !write_failed_; }
  // The last read from the socket filled the read-ahead: the peer very likely
  // has more bytes waiting there.
  bool peer_has_more() const { return in_full_; }
  bool accepts_tx() const { return !paused_ && out_.size() < kOutMax; }
  void transmit(uint8_t byte);
  // Lets the socket thread re-poll when what it should wait for has changed (lock held).
  void update_io();

  void drive_cts(std::optional<bool> level) { cts_override_ = level; }
  void pause(bool paused) { paused_ = paused; }
  // Outside the lock.
  void connect(int fd);
  void disconnect();
  // At halt: writes what is queued for the peer, for a short while at most.
  void flush_out();
  // Work in flight that the chip would see and that needs no simulated time:
  // the peer's bytes waiting in the socket while the receiver takes them, the
  // chip's bytes not yet written while the socket has room, a hang-up not yet
  // noticed, or a transfer the socket thread is in the middle of. Virtual
  // time waits while there is any (a host probe).
  bool has_work();

 private:
  static constexpr size_t kOutMax = 4096;
  static constexpr size_t kInMax = 4096;
  // The socket is read again once the backlog is down to this, in one go up
  // to kInMax: the receiver still has bytes to take meanwhile, and refills
  // come by the batch instead of one character at a time.
  static constexpr size_t kInRefill = kInMax / 2;
  bool want_read() const;
  bool want_write() const { return fd_ >= 0 && !write_failed_ && !out_.empty(); }
  void io_loop();
  void signal();

  Soc& soc_;
  int fd_ = -1;
  int event_fd_ = -1;
  bool hup_ = false;
  bool eof_ = false;
  bool write_failed_ = false;
  bool stop_ = false;
  bool polled_read_ = false, polled_write_ = false;
  std::optional<bool> cts_override_;
  bool paused_ = false;
  bool io_busy_ = false;  // the socket thread moves bytes between socket and model
  bool in_full_ = false;
  uint64_t probe_ = 0;
  std::deque<uint8_t> out_;
  std::thread thread_;
};

// ---- uDMA0 ----
class Udma final : public Block {
 public:
  explicit Udma(Soc& soc);
  bool service();
  void attach_uart(Uart* uart);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  struct Channel {
    bool loaded = false;
    uint32_t src_end = 0, dst_end = 0, config = 0;
    uint32_t items = 0, done = 0;
    unsigned size = 0, src_inc = 0, dst_inc = 0;
  };
  void load(unsigned ch);
  bool request(unsigned ch) const;
  void transfer_item(unsigned ch);
  void finish(unsigned ch);
  uint32_t mem_read(uint32_t addr, unsigned width, unsigned ch);
  void mem_write(uint32_t addr, uint32_t value, unsigned width, unsigned ch);
  uint8_t* host(uint32_t addr, unsigned ch) const;

  uint32_t cfg_ = 0, base_ptr_ = 0, enable_ = 0, alt_ = 0, req_mask_ = 0, sw_req_ = 0;
  uint32_t useburst_ = 0, prio_ = 0, done_ = 0, skip_ = 0, config_ctrl_ = 0;
  std::array<Channel, UDMA_CHANNELS> ch_{};
  std::array<Uart*, UDMA_CHANNELS> rx_of_{}, tx_of_{};
  std::vector<uint32_t> other_;
};

// ---- GPIO ----
class Gpio;

class Egpio final : public Block {
 public:
  Egpio(Soc& soc, Gpio& gpio, bool ulp);
  uint32_t config(unsigned pin) const { return config_[pin]; }
  bool out(unsigned pin) const { return out_[pin]; }
  // Edge and level detection over the levels seen before and now.
  void detect(const bool* before, const bool* now, unsigned pins);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  void raise(unsigned slot);
  Gpio& gpio_;
  const bool ulp_;
  std::array<uint32_t, EGPIO_PIN_COUNT> config_{};
  std::array<bool, EGPIO_PIN_COUNT> out_{};
  std::array<uint32_t, EGPIO_INTR_COUNT> ctrl_{}, status_{};
  std::array<bool, EGPIO_INTR_COUNT> masked_{};
  std::vector<uint32_t> other_;
};

class UulpRegs final : public Block {
 public:
  UulpRegs(Soc& soc, Gpio& gpio);
  void detect(const bool* before, const bool* now);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;

 private:
  void latch(uint32_t bits);
  Gpio& gpio_;
  uint32_t enable_ = 0, edge_ = 0, status_ = 0;
  std::vector<uint32_t> other_;
};

constexpr unsigned kHpPins = EGPIO_PIN_COUNT;
constexpr unsigned kUlpPins = 16;
constexpr unsigned kUulpPins = UULP_PIN_COUNT;

class Gpio {
 public:
  Gpio(Soc& soc);
  void refresh();
  bool level(PinDomain domain, unsigned pin) const;
  void drive(PinDomain domain, unsigned pin, std::optional<bool> level);
  unsigned mode(PinDomain domain, unsigned pin) const;

  Egpio* hp = nullptr;
  Egpio* ulp = nullptr;
  UulpRegs* uulp = nullptr;
  StoreBlock* hp_pads = nullptr;
  StoreBlock* ulp_pads = nullptr;
  StoreBlock* uulp_page = nullptr;  // the page with the UULP pin registers

 private:
  bool pad_level(bool receiver, unsigned pull) const;
  Soc& soc_;
  std::array<std::optional<bool>, kHpPins> ext_hp_{};
  std::array<std::optional<bool>, kUlpPins> ext_ulp_{};
  std::array<std::optional<bool>, kUulpPins> ext_uulp_{};
  std::array<bool, kHpPins> last_hp_{};
  std::array<bool, kUlpPins> last_ulp_{};
  std::array<bool, kUulpPins> last_uulp_{};
  bool primed_ = false;
};

// ---- QEI ----
class Qei final : public Block {
 public:
  explicit Qei(Soc& soc);
  void step(int direction);
  // The board turns the encoder by `counts` steps (one direction): now, or
  // once the encoder's interrupt in flight has been handled.
  void turn(int counts);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  void raise(uint32_t bits);
  void start_velocity();
  void stop_velocity();
  void period_end(uint64_t token);
  void apply_turns();

  std::vector<int> turns_;  // waiting for the interrupt in flight, in order
  uint64_t turn_event_ = 0;
  uint64_t turns_waiting_since_ = 0;
  uint32_t ctrl_ = 0, init_ = 0, pos_ = 0, max_ = 0xFFFF, index_ = 0;
  uint32_t status_ = 0, mask_ = 0x3F, clk_freq_ = 0, delta_time_ = 0, velocity_threshold_ = 0;
  uint32_t velocity_value_ = 0, match_ = 0;
  bool forward_ = true;
  uint32_t moved_ = 0;
  uint64_t period_event_ = 0;
  uint64_t period_token_ = 0;
  std::vector<uint32_t> other_;
};

// ---- MCPWM ----
class Mcpwm final : public Block {
 public:
  explicit Mcpwm(Soc& soc);
  PwmChannelState channel(unsigned ch) const;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }
  bool gate_open() const override;

 private:
  bool timer_running(unsigned ch) const;
  std::vector<uint32_t> regs_;
  uint32_t run_ = 0, duty_ctrl_ = 0;
};

// ---- HWRNG ----
class Hwrng final : public Block {
 public:
  explicit Hwrng(Soc& soc, uint64_t seed);
  void seed(uint64_t seed) { state_ = seed; }

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  uint32_t ctrl_ = 0;
  uint64_t state_ = 0;
  std::vector<uint32_t> other_;
};

// ---- flash window ----
class FlashWindow final : public Block {
 public:
  explicit FlashWindow(Soc& soc);
  void set_mbr(const std::vector<uint8_t>& bytes);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }

 private:
  std::vector<uint8_t> bytes_;
};

// ---- the SoC ----
class Soc {
 public:
  Soc(const SocConfig& config, uint64_t generation);
  void map_all();
  void unmap_all();

  std::mutex mu;
  SocConfig config;

  // Lock held: lets every model catch up after a change.
  void pump();
  // Lock released: hands the collected log bytes to the sink once a line is
  // complete (or many bytes wait).
  void after_unlock();
  // Lock released: hands every collected log byte to the sink (the CPU is
  // idle, the core halts, a test reads the capture).
  void flush_log();
  // Runs fn with the lock held at due_ns (simulated time), then pumps; the
  // event does nothing once this SoC has been replaced.
  uint64_t schedule(uint64_t due_ns, std::function<void()> fn);
  uint64_t now() const { return now_; }
  // Lock held: takes the simulated time for what follows.
  void touch();
  // At halt: the log's last bytes to the sink, the link's queued bytes to the peer.
  void halt_flush();

  Block* find_block(uint32_t address);
  void record_write(uint32_t address, uint32_t value);
  void log_byte(uint8_t byte);
  bool strict_gates() const { return config.strict_gates; }

  std::vector<std::unique_ptr<Block>> blocks;
  M4Clk* m4clk = nullptr;
  StoreBlock* ulpclk = nullptr;
  Udma* udma = nullptr;
  std::array<Uart*, 3> uarts{};
  std::unique_ptr<Wire> wire;
  std::unique_ptr<Gpio> gpio;
  Qei* qei = nullptr;
  Mcpwm* mcpwm = nullptr;
  Hwrng* hwrng = nullptr;
  FlashWindow* flash = nullptr;

  std::vector<WriteRecord> write_log;
  // Changes of the RGB light, noted at every pump.
  std::deque<RgbLightChange> light_history;
  RgbLight light_last{};
  std::string capture;
  const uint64_t generation;

 private:
  template <typename T, typename... Args>
  T* add(Args&&... args);
  void note_light();
  static constexpr size_t kLightHistoryLength = 4096;
  bool pumping_ = false;
  uint64_t now_ = 0;
  // Log bytes go to the sink by the line, not one write a byte.
  static constexpr size_t kLogBatch = 4096;
  std::string log_pending_;                 // under mu
  std::atomic<bool> log_dirty_{false};      // log_pending_ holds bytes
  std::atomic<bool> log_ready_{false};      // ... and a line end, or kLogBatch of them
  std::mutex sink_mu_;                      // one writer at a time, in order
  std::string log_writing_;                 // under sink_mu_
};

// The RGB light as the board sees it; lock held.
RgbLight rgb_light(Soc& soc);

// The current SoC; stops the simulation when soc_init was not called.
Soc& current();
// The generation of the current SoC (events of replaced ones are ignored).
uint64_t current_generation();

// Locks the current SoC for a board-control call and pumps when done.
class BoardLock {
 public:
  BoardLock();
  ~BoardLock();
  Soc& soc;

 private:
  std::optional<HostScope> host_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace sim::soc
