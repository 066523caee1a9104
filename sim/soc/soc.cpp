// The simulated SoC: the register blocks, the lock and pump that tie the
// models together, and the simple models (clocks, plain registers, random
// numbers, the flash window).
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "block.h"
#include "flash_window.h"
#include "gpio.h"
#include "hwrng.h"
#include "m4clk.h"
#include "mcpwm.h"
#include "qei.h"
#include "soc_internal.h"
#include "uart.h"
#include "udma.h"
#include "wire.h"

namespace sim::soc {

namespace {

std::atomic<Soc*> g_soc{nullptr};
std::atomic<uint64_t> g_generation{0};

uint32_t lane_mask(unsigned width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

}  // namespace

Soc& current() {
  Soc* s = g_soc.load();
  if (s == nullptr) fatal("the simulated SoC is used before soc_init");
  return *s;
}

uint64_t current_generation() { return g_generation.load(); }

// ---------------------------------------------------------------------------
// Block

Block::Block(Soc& soc, uint32_t base_, uint32_t size_, const char* name_)
    : base(base_), size(size_), name(name_), soc_(soc) {}

uint32_t Block::read(uint32_t offset, unsigned width) {
  HostScope host;
  uint32_t value;
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    if (soc_.strict_gates() && !gate_open()) {
      fatal("%s read at 0x%08x while its clock gate is closed", name, base + offset);
    }
    value = bus_read(offset, width);
    soc_.pump();
  }
  soc_.after_unlock();
  return value;
}

void Block::write(uint32_t offset, uint32_t value, unsigned width) {
  HostScope host;
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    if (soc_.strict_gates() && !gate_open()) {
      fatal("%s write of 0x%x at 0x%08x while its clock gate is closed", name, value, base + offset);
    }
    bus_write(offset, value, width);
    soc_.pump();
  }
  soc_.after_unlock();
}

uint32_t Block::bus_read(uint32_t offset, unsigned width) {
  unsigned lane = offset & 3u;
  if (lane + width > 4) fatal("%s: unaligned %u-byte read at 0x%08x", name, width, base + offset);
  uint32_t word = read_reg(offset - lane);
  return (word >> (8 * lane)) & lane_mask(width);
}

void Block::bus_write(uint32_t offset, uint32_t value, unsigned width) {
  unsigned lane = offset & 3u;
  if (lane + width > 4) fatal("%s: unaligned %u-byte write at 0x%08x", name, width, base + offset);
  if (width == 4) {
    write_reg(offset, value);
    return;
  }
  uint32_t mask = lane_mask(width) << (8 * lane);
  uint32_t merged = (peek_reg(offset - lane) & ~mask) | ((value << (8 * lane)) & mask);
  write_reg(offset - lane, merged);
}

// ---------------------------------------------------------------------------
// StoreBlock

StoreBlock::StoreBlock(Soc& soc, uint32_t base_, uint32_t size_, const char* name_, std::vector<uint32_t> logged)
    : Block(soc, base_, size_, name_), words_(size_ / 4, 0), logged_(size_ / 4, false) {
  for (uint32_t off : logged) logged_[off / 4] = true;
}

void StoreBlock::write_reg(uint32_t offset, uint32_t value) {
  words_[offset / 4] = value;
  if (logged_[offset / 4]) soc_.record_write(base + offset, value);
}

// ---------------------------------------------------------------------------
// M4 clock block

M4Clk::M4Clk(Soc& soc)
    : Block(soc, M4CLK_BASE, 0x1000, "M4CLK"), other_(0x1000 / 4, 0), soc_pll_hz_(core_clock_hz()) {}

uint32_t M4Clk::read_reg(uint32_t offset) {
  switch (offset) {
    case M4CLK_GATE_SET_REG1:
    case M4CLK_GATE_CLR_REG1: return gates_[0];
    case M4CLK_GATE_SET_REG2:
    case M4CLK_GATE_CLR_REG2: return gates_[1];
    case M4CLK_GATE_SET_REG3:
    case M4CLK_GATE_CLR_REG3: return gates_[2];
    case M4CLK_CLK_STATUS:
      // Every PLL is locked and every clock switch completes at once.
      return M4CLK_STATUS_INTF_PLL_PRESENT | M4CLK_STATUS_I2S_PLL_PRESENT | M4CLK_STATUS_SOC_PLL_PRESENT |
             M4CLK_STATUS_MODEM_PLL_PRESENT | M4CLK_STATUS_QSPI_CLK_SWITCHED | M4CLK_STATUS_USART1_CLK_SWITCHED |
             M4CLK_STATUS_USART2_CLK_SWITCHED;
    case M4CLK_CORE_CLK_HZ: return core_clock_hz();
    case M4CLK_CORE_CLK_SRC: return core_src_;
    case M4CLK_SOC_PLL_HZ: return soc_pll_hz_;
    case M4CLK_INTF_PLL_HZ: return intf_pll_hz_;
    default: return other_[offset / 4];
  }
}

void M4Clk::write_reg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case M4CLK_GATE_SET_REG1: gates_[0] |= value; return;
    case M4CLK_GATE_CLR_REG1: gates_[0] &= ~value; return;
    case M4CLK_GATE_SET_REG2: gates_[1] |= value; return;
    case M4CLK_GATE_CLR_REG2: gates_[1] &= ~value; return;
    case M4CLK_GATE_SET_REG3: gates_[2] |= value; return;
    case M4CLK_GATE_CLR_REG3: gates_[2] &= ~value; return;
    case M4CLK_CLK_STATUS:
    case M4CLK_CORE_CLK_HZ: return;  // read-only
    case M4CLK_CORE_CLK_SRC:
      if (value == M4CLK_CORE_CLK_SRC_ULP_REF) {
        set_core_clock_hz(SIWX917_ULP_REF_CLK_HZ);
      } else if (value == M4CLK_CORE_CLK_SRC_SOC_PLL) {
        if (soc_pll_hz_ == 0) fatal("M4CLK: the core is switched to the SoC PLL before the PLL is set");
        set_core_clock_hz(soc_pll_hz_);
      } else {
        fatal("M4CLK: core clock source %u is not modelled", value);
      }
      core_src_ = value;
      return;
    case M4CLK_SOC_PLL_HZ:
      soc_pll_hz_ = value;
      if (core_src_ == M4CLK_CORE_CLK_SRC_SOC_PLL && value != 0) set_core_clock_hz(value);
      return;
    case M4CLK_INTF_PLL_HZ: intf_pll_hz_ = value; return;
    default: other_[offset / 4] = value; return;
  }
}

// ---------------------------------------------------------------------------
// Hardware random number generator

Hwrng::Hwrng(Soc& soc, uint64_t seed_) : Block(soc, HWRNG_BASE, 0x100, "HWRNG"), state_(seed_), other_(0x100 / 4, 0) {}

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
  return other_[offset / 4];
}

uint32_t Hwrng::peek_reg(uint32_t offset) { return offset == HWRNG_CTRL_REG ? ctrl_ : other_[offset / 4]; }

void Hwrng::write_reg(uint32_t offset, uint32_t value) {
  if (offset == HWRNG_CTRL_REG) {
    ctrl_ = value;
  } else if (offset != HWRNG_RAND_NUM_REG) {
    other_[offset / 4] = value;
  }
}

// ---------------------------------------------------------------------------
// Flash window with the boot record

FlashWindow::FlashWindow(Soc& soc) : Block(soc, MBR_FLASH_ADDR, 0x1000, "flash"), bytes_(0x1000, 0xFF) {
  std::fill(bytes_.begin(), bytes_.begin() + MBR_SIZE, 0);
}

void FlashWindow::set_mbr(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > MBR_SIZE) fatal("a boot record has %zu bytes, more than %u", bytes.size(), MBR_SIZE);
  std::fill(bytes_.begin(), bytes_.begin() + MBR_SIZE, 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

uint32_t FlashWindow::read_reg(uint32_t offset) {
  uint32_t v;
  memcpy(&v, &bytes_[offset], 4);
  return v;
}

void FlashWindow::write_reg(uint32_t offset, uint32_t value) {
  fatal("write of 0x%x to memory-mapped flash at 0x%08x", value, base + offset);
}

// ---------------------------------------------------------------------------
// Motor-control PWM

Mcpwm::Mcpwm(Soc& soc) : Block(soc, MCPWM_BASE, 0x400, "MCPWM"), regs_(0x400 / 4, 0) {}

bool Mcpwm::gate_open() const { return soc_.m4clk->gate2(M4CLK_GATE2_MCPWM_PCLK); }

uint32_t Mcpwm::read_reg(uint32_t offset) {
  switch (offset) {
    case PWM_DUTYCYCLE_CTRL_SET_REG:
    case PWM_DUTYCYCLE_CTRL_RESET_REG: return duty_ctrl_;
    case PWM_CHNL_RUN_SET_REG:
    case PWM_CHNL_RUN_CLR_REG: return run_;
    default: return regs_[offset / 4];
  }
}

void Mcpwm::write_reg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case PWM_DUTYCYCLE_CTRL_SET_REG: duty_ctrl_ |= value; return;
    case PWM_DUTYCYCLE_CTRL_RESET_REG: duty_ctrl_ &= ~value; return;
    case PWM_CHNL_RUN_SET_REG: run_ |= value & 0xFu; return;
    case PWM_CHNL_RUN_CLR_REG: run_ &= ~value; return;
    default: break;
  }
  for (unsigned ch = 0; ch < MCPWM_CHANNELS; ++ch) {
    if (offset == PWM_TIME_PRD_WR_REG(ch) || offset == PWM_DUTYCYCLE_REG_WR_VALUE(ch) ||
        offset == PWM_TIME_PRD_CNTR_WR_REG(ch)) {
      value &= 0xFFFFu;
    }
  }
  regs_[offset / 4] = value;
}

bool Mcpwm::timer_running(unsigned ch) const {
  return (run_ & (1u << ch)) && !(regs_[PWM_TIME_PRD_CTRL_REG(ch) / 4] & PWM_TIME_PRD_CNTR_RST_FRM_REG);
}

PwmChannelState Mcpwm::channel(unsigned ch) const {
  bool use0 = regs_[PWM_TIME_PRD_COMMON_REG / 4] & PWM_TIME_PRD_USE_0TH_TIMER_ONLY;
  PwmChannelState s{};
  s.running = timer_running(ch) && (!use0 || timer_running(0));
  s.duty = static_cast<uint16_t>(regs_[PWM_DUTYCYCLE_REG_WR_VALUE(ch) / 4]);
  s.period = static_cast<uint16_t>(regs_[PWM_TIME_PRD_WR_REG(use0 ? 0 : ch) / 4]);
  return s;
}

// ---------------------------------------------------------------------------
// The SoC

Soc::Soc(const SocConfig& config_, uint64_t generation_) : config(config_), generation(generation_) {
  m4clk = add<M4Clk>(*this);
  ulpclk = add<StoreBlock>(*this, ULPCLK_BASE, 0x400, "ULP clock");
  add<StoreBlock>(*this, 0x20280000u, 0x1000, "clock set-up A", std::vector<uint32_t>{SOC_CLK_SETUP_REG_A_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x46008000u, 0x1000, "clock set-up B",
                  std::vector<uint32_t>{SOC_CLK_SETUP_REG_B_ADDR & 0xFFFu, SOC_CLK_SETUP_REG_C_ADDR & 0xFFFu,
                                        UDMA_SETUP_REG_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x41300000u, 0x1000, "pad set-up",
                  std::vector<uint32_t>{PAD_SETUP_REG_A_ADDR & 0xFFFu, PAD_SETUP_REG_B_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x46110000u, 0x1000, "uDMA set-up", std::vector<uint32_t>{UDMA_CHANNEL_SETUP_REG_ADDR & 0xFFFu});

  gpio = std::make_unique<Gpio>(*this);
  gpio->uulp_page = add<StoreBlock>(*this, 0x24048000u, 0x1000, "UULP pins", std::vector<uint32_t>{ULP_REF_CLK_REG_ADDR & 0xFFFu});
  gpio->hp_pads = add<StoreBlock>(*this, 0x46004000u, 0x1000, "HP pads");
  gpio->ulp_pads = add<StoreBlock>(*this, 0x2404A000u, 0x1000, "ULP pads");
  gpio->hp = add<Egpio>(*this, *gpio, false);
  gpio->ulp = add<Egpio>(*this, *gpio, true);
  gpio->uulp = add<UulpRegs>(*this, *gpio);

  wire = std::make_unique<Wire>(*this);
  udma = add<Udma>(*this);
  uarts[0] = add<Uart>(*this, USART0_BASE, "USART0", USART0_IRQn, int(UDMA_CH_USART0_RX), int(UDMA_CH_USART0_TX),
                       LineKind::Wire, !config.line_rate_unlimited, config.line_credit_chars);
  uarts[1] = add<Uart>(*this, UART1_BASE, "UART1", UART1_IRQn, int(UDMA_CH_UART1_RX), int(UDMA_CH_UART1_TX),
                       LineKind::None, true);
  uarts[2] = add<Uart>(*this, ULP_UART_BASE, "ULP UART", ULPSS_UART_IRQn, -1, -1, LineKind::Log, config.pace_log);
  for (Uart* u : uarts) udma->attach_uart(u);

  qei = add<Qei>(*this);
  mcpwm = add<Mcpwm>(*this);
  uint64_t seed = config.rng_seed ? *config.rng_seed : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  hwrng = add<Hwrng>(*this, seed);
  flash = add<FlashWindow>(*this);
  if (!config.mbr.empty()) flash->set_mbr(config.mbr);
}

template <typename T, typename... Args>
T* Soc::add(Args&&... args) {
  auto block = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = block.get();
  blocks.push_back(std::move(block));
  return raw;
}

void Soc::map_all() {
  for (auto& b : blocks) map_registers(b->base, b->size, b.get(), b->name);
}

void Soc::unmap_all() {
  for (auto& b : blocks) unmap_registers(b->base);
}

void Soc::touch() { now_ = now_ns(); }

void Soc::pump() {
  if (pumping_) return;
  pumping_ = true;
  for (unsigned round = 0;; ++round) {
    bool progress = udma->service();
    for (Uart* u : uarts) progress |= u->service(now_);
    if (!progress) break;
    if (round > 1000000) fatal("the SoC's models do not settle");
  }
  gpio->refresh();
  for (Uart* u : uarts) u->update_irq();
  // A line stays chained through every service round of one pump (uDMA refills
  // the FIFO between rounds); only the next pump may start it afresh.
  for (Uart* u : uarts) u->end_pump();
  wire->update_io();
  note_light();
  pumping_ = false;
}

void Soc::note_light() {
  if (mcpwm == nullptr || gpio == nullptr) return;
  RgbLight light = rgb_light(*this);
  if (!light_history.empty() && light.on == light_last.on && light.red == light_last.red &&
      light.green == light_last.green && light.blue == light_last.blue) {
    return;
  }
  light_last = light;
  const uint64_t tick = systick_count();
  // The three duties are written one by one: changes within one tick that
  // leave the light on (or off) are one change.
  if (!light_history.empty() && light_history.back().tick == tick && light_history.back().light.on == light.on) {
    light_history.back().light = light;
    return;
  }
  light_history.push_back({now_, tick, light});
  if (light_history.size() > kLightHistoryLength) light_history.pop_front();
}

void Soc::log_byte(uint8_t byte) {
  log_pending_.push_back(static_cast<char>(byte));
  log_dirty_.store(true, std::memory_order_relaxed);
  if (byte == '\n' || log_pending_.size() >= kLogBatch) log_ready_.store(true, std::memory_order_relaxed);
}

void Soc::after_unlock() {
  if (log_ready_.load(std::memory_order_relaxed)) flush_log();
}

void Soc::flush_log() {
  if (!log_dirty_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> sink(sink_mu_);
  {
    std::lock_guard<std::mutex> lk(mu);
    log_writing_.swap(log_pending_);
    log_dirty_.store(false, std::memory_order_relaxed);
    log_ready_.store(false, std::memory_order_relaxed);
    if (!config.log_sink) {
      capture += log_writing_;
      log_writing_.clear();
      return;
    }
  }
  if (!log_writing_.empty()) {
    config.log_sink(reinterpret_cast<const uint8_t*>(log_writing_.data()), log_writing_.size());
  }
  log_writing_.clear();
}

uint64_t Soc::schedule(uint64_t due_ns, std::function<void()> fn) {
  Soc* self = this;
  uint64_t gen = generation;
  return schedule_event(due_ns, [self, gen, fn = std::move(fn)] {
    HostScope host;
    if (current_generation() != gen) return;
    {
      std::lock_guard<std::mutex> lk(self->mu);
      self->touch();
      fn();
      self->pump();
    }
    self->after_unlock();
    // Bytes the log sends out while the CPU sleeps are not held back.
    if (cpu_idle()) self->flush_log();
  });
}

Block* Soc::find_block(uint32_t address) {
  for (auto& b : blocks) {
    if (address - b->base < b->size) return b.get();
  }
  return nullptr;
}

void Soc::record_write(uint32_t address, uint32_t value) { write_log.push_back({address, value, now_}); }

void Soc::halt_flush() {
  {
    std::lock_guard<std::mutex> lk(mu);
    touch();
    uarts[0]->drain_tx();
    uarts[2]->drain_tx();
  }
  flush_log();
  wire->flush_out();
  if (config.log_flush) config.log_flush();
}

BoardLock::BoardLock() : soc(current()) {
  host_.emplace();
  lock_ = std::unique_lock<std::mutex>(soc.mu);
  soc.touch();
}

BoardLock::~BoardLock() {
  soc.pump();
  lock_.unlock();
  soc.after_unlock();
  host_.reset();
  // Called by the CPU's holder (a test body), the call is a preemption point:
  // an interrupt it raised is taken before the caller goes on.
  if (holds_cpu()) point();
}

}  // namespace sim::soc

// ---------------------------------------------------------------------------
// Public API

namespace sim {

using soc::BoardLock;
using soc::Soc;

void soc_shutdown() {
  HostScope host;
  Soc* old = soc::g_soc.exchange(nullptr);
  if (old == nullptr) return;
  ++soc::g_generation;  // events of the old SoC do nothing from now on
  old->wire->disconnect();
  old->unmap_all();
  // The old SoC stays allocated: an event of it may still be on its way.
}

void soc_init(const SocConfig& config) {
  HostScope host;
  soc_shutdown();
  uint64_t gen = ++soc::g_generation;
  auto* s = new Soc(config, gen);
  s->map_all();
  soc::g_soc.store(s);
  add_halt_flush([s, gen] {
    HostScope h;
    if (soc::current_generation() == gen) s->halt_flush();
  });
  add_idle_hook([s, gen] {
    if (soc::current_generation() == gen) s->flush_log();
  });
  board_switch(config.switch_position);
  if (config.intercom_fd >= 0) s->wire->connect(config.intercom_fd);
}

std::vector<WriteRecord> soc_write_log() {
  BoardLock lock;
  return lock.soc.write_log;
}

void soc_clear_write_log() {
  BoardLock lock;
  lock.soc.write_log.clear();
}

std::string soc_log_capture() {
  Soc& s = soc::current();
  s.flush_log();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.capture;
}

uint32_t soc_uart_baud(unsigned port) {
  if (port > 2) fatal("soc_uart_baud: no UART %u", port);
  BoardLock lock;
  return lock.soc.uarts[port]->baud();
}

void soc_set_mbr(const std::vector<uint8_t>& bytes) {
  BoardLock lock;
  lock.soc.flash->set_mbr(bytes);
}

bool soc_load_mbr_file(const std::string& path, std::string* error) {
  HostScope host;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != MBR_SIZE) {
    if (error) *error = path + " has " + std::to_string(bytes.size()) + " bytes, a boot record has " + std::to_string(MBR_SIZE);
    return false;
  }
  soc_set_mbr(bytes);
  return true;
}

}  // namespace sim
