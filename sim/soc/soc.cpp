// The simulated SoC as a whole: its bring-up and the register map it builds
// from the models, the lock and pump that tie them together, the log, and
// the public calls that reset and steer it.
#include <cerrno>
#include <cstring>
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
#include "sim/state_file.h"

namespace sim::soc {

namespace {

// Points to the SoC in use; null before the first soc_init and after soc_shutdown. Atomic because
// it is read without the SoC's own lock, which can only be reached through it.
std::atomic<Soc*> g_soc{nullptr};
// Raised by soc_init and by a shutdown that finds a SoC. The first soc_init gives 1; a second one
// shuts down (2), then starts 3, so events stamped 1 no longer match.
std::atomic<uint64_t> g_generation{0};

}  // namespace

Soc& current() {
  Soc* s = g_soc.load();
  if (s == nullptr) fatal("the simulated SoC is used before soc_init");
  return *s;
}

uint64_t current_generation() { return g_generation.load(); }

// Builds and wires the blocks; no register is reachable until map_all runs. The order matters
// where one part takes another: gpio exists before the blocks that refer to it, and udma before
// the UARTs are attached.
Soc::Soc(const SocConfig& config_, uint64_t generation_) : config(config_), generation(generation_) {
  m4clk = add<M4Clk>(*this);
  ulpclk = add<StoreBlock>(*this, ULPCLK_BASE, 0x400, "ULP clock");
  // The masks keep the low 12 bits of an absolute register address, its offset within a block of
  // 0x1000 bytes.
  add<StoreBlock>(*this, 0x20280000u, 0x1000, "clock set-up A",
                  std::vector<uint32_t>{SOC_CLK_SETUP_REG_A_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x46008000u, 0x1000, "clock set-up B",
                  std::vector<uint32_t>{SOC_CLK_SETUP_REG_B_ADDR & 0xFFFu, SOC_CLK_SETUP_REG_C_ADDR & 0xFFFu,
                                        UDMA_SETUP_REG_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x41300000u, 0x1000, "pad set-up",
                  std::vector<uint32_t>{PAD_SETUP_REG_A_ADDR & 0xFFFu, PAD_SETUP_REG_B_ADDR & 0xFFFu});
  add<StoreBlock>(*this, 0x46110000u, 0x1000, "uDMA set-up",
                  std::vector<uint32_t>{UDMA_CHANNEL_SETUP_REG_ADDR & 0xFFFu});

  gpio = std::make_unique<Gpio>(*this);
  gpio->uulp_page =
      add<StoreBlock>(*this, 0x24048000u, 0x1000, "UULP pins", std::vector<uint32_t>{ULP_REF_CLK_REG_ADDR & 0xFFFu});
  gpio->hp_pads = add<StoreBlock>(*this, 0x46004000u, 0x1000, "HP pads");
  gpio->ulp_pads = add<StoreBlock>(*this, 0x2404A000u, 0x1000, "ULP pads");
  // These blocks share the SoC's counter of pin writes, which note_light compares to skip work.
  for (StoreBlock* pins : {gpio->uulp_page, gpio->hp_pads, gpio->ulp_pads}) pins->write_count = &pin_writes;
  gpio->hp = add<Egpio>(*this, *gpio, false);
  gpio->ulp = add<Egpio>(*this, *gpio, true);
  gpio->uulp = add<UulpRegs>(*this, *gpio);

  wire = std::make_unique<Wire>(*this);
  udma = add<Udma>(*this);
  // The index is part of the interface: halt_flush drains 0 and 2, and soc_uart_baud takes it as
  // the port. Only this UART gets line credit for time the host lost.
  uarts[0] = add<Uart>(*this, USART0_BASE, "USART0", USART0_IRQn, int(UDMA_CH_USART0_RX), int(UDMA_CH_USART0_TX),
                       LineKind::Wire, !config.line_rate_unlimited, config.line_credit_chars);
  // Has no line behind it: a character still takes its time to send, then is dropped.
  uarts[1] = add<Uart>(*this, UART1_BASE, "UART1", UART1_IRQn, int(UDMA_CH_UART1_RX), int(UDMA_CH_UART1_TX),
                       LineKind::None, true);
  uarts[2] = add<Uart>(*this, ULP_UART_BASE, "ULP UART", ULPSS_UART_IRQn, -1, -1, LineKind::Log, config.pace_log);
  for (Uart* u : uarts) udma->attach_uart(u);

  qei = add<Qei>(*this);
  mcpwm = add<Mcpwm>(*this);
  // A configured seed makes runs repeatable, and 0 counts as one. Otherwise two 32-bit draws fill
  // the upper and lower halves.
  uint64_t seed =
      config.rng_seed ? *config.rng_seed : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  hwrng = add<Hwrng>(*this, seed);
  flash = add<FlashWindow>(*this);
  if (!config.mbr.empty()) flash->set_mbr(config.mbr);
}

// The raw pointer stays valid when the vector grows, since only the owning pointers move, not the
// blocks.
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

// Time stands still between calls: every model serviced under one hold of the lock sees the same
// now_.
void Soc::touch() { now_ = now_ns(); }

// Repeats uDMA and UART service until a whole round changes nothing, since each can give the other
// new work. A nested call returns at once and leaves the work to the outer loop.
void Soc::pump() {
  if (pumping_) return;
  pumping_ = true;
  for (unsigned round = 0;; ++round) {
    bool progress = udma->service();
    // The |= calls service on every UART; a short-circuiting || would skip them once progress is
    // true.
    for (Uart* u : uarts) progress |= u->service(now_);
    if (!progress) break;
    if (round > 1000000) fatal("the SoC's models do not settle");
  }
  gpio->refresh();
  // Done only after the models settle, so a condition that comes and goes between rounds raises no
  // interrupt.
  for (Uart* u : uarts) u->update_irq();
  // A line stays chained through every service round of one pump (uDMA refills
  // the FIFO between rounds); only the next pump may start it afresh.
  for (Uart* u : uarts) u->end_pump();
  wire->update_io();
  note_light();
  pumping_ = false;
}

void Soc::note_light() {
  // light_noted_at_ starts at all ones, so the first pump looks at the light even with pin_writes
  // at 0.
  if (mcpwm == nullptr || gpio == nullptr || light_noted_at_ == pin_writes) return;
  light_noted_at_ = pin_writes;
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
    // The entry keeps the time of its first change and takes the newest colour: three duty writes
    // in one tick leave one entry.
    light_history.back().light = light;
    return;
  }
  light_history.push_back({now_, tick, light});
  if (light_history.size() > kLightHistoryLength) light_history.pop_front();
}

// Runs under mu, so it only collects the byte and sets flags; the sink is called later, by
// flush_log.
void Soc::log_byte(uint8_t byte) {
  log_pending_.push_back(static_cast<char>(byte));
  log_dirty_.store(true, std::memory_order_relaxed);
  if (byte == '\n' || log_pending_.size() >= kLogBatch) log_ready_.store(true, std::memory_order_relaxed);
}

// Must not be called with mu held: flush_log locks it, and the mutex is not recursive.
void Soc::after_unlock() {
  if (log_ready_.load(std::memory_order_relaxed)) flush_log();
}

// Takes sink_mu_ first, then mu, and calls the sink with only sink_mu_ held. A slow sink thus does
// not stall the models, and batches still go out in order.
void Soc::flush_log() {
  if (!log_dirty_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> sink(sink_mu_);
  {
    std::lock_guard<std::mutex> lk(mu);
    // log_writing_ is empty here, because every path below clears it, so the swap also empties
    // log_pending_.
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

// The callback runs with mu held, so it must not take a BoardLock. The plain self pointer stays
// good because a replaced SoC is not freed.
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
    // One unsigned comparison checks both ends. With base 0x46008000 and size 0x1000, address
    // 0x46008010 gives 0x10 and matches; 0x46007FFC wraps to 0xFFFFFFFC and does not.
    if (address - b->base < b->size) return b.get();
  }
  return nullptr;
}

void Soc::record_write(uint32_t address, uint32_t value) { write_log.push_back({address, value, now_}); }

// Draining skips the remaining character times. The lock is released before flush_log, which takes
// it again, and the link is flushed after UART 0 has handed over its bytes.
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

// The pump needs the lock, the log flush needs it released, and the preemption point comes last,
// when neither the lock nor the host scope is held.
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
  // The exchange lets only one caller get the old pointer, so a repeated shutdown returns without
  // tearing down twice.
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
  // Each soc_init adds another pair of hooks; those of earlier SoCs see a different generation and
  // do nothing.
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

// Takes mu only after flush_log, which locks it itself; a BoardLock around both would deadlock.
// With a log sink configured, the bytes go there and the capture gains nothing.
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
  std::optional<std::vector<uint8_t>> bytes;
  std::string reason;
  if (!state_file_load(path, MBR_SIZE, "a boot record", &bytes, &reason)) {
    if (error) *error = reason;
    return false;
  }
  // A successful load without bytes is reported as a missing file. Both failures return before
  // soc_set_mbr, so the present boot record stays; error may be null.
  if (!bytes) {
    if (error) *error = "cannot read the state file " + path + ": " + strerror(ENOENT);
    return false;
  }
  soc_set_mbr(*bytes);
  return true;
}

}  // namespace sim
