// The simulated SoC as a whole, as its models see it: the lock and pump
// that tie them together, simulated time, the log, and the board's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/core.h"
#include "sim/soc.h"

namespace sim::soc {

class Block;
class FlashWindow;
class Gpio;
class Hwrng;
class M4Clk;
class Mcpwm;
class Qei;
class StoreBlock;
class Uart;
class Udma;
class Wire;

// The SoC: its blocks and what they share, under one lock (mu).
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
  // Writes that may change a pin's level or the light (the GPIO blocks, the
  // pads, the PWM) and the board's drives of pins: the pump looks at the pins
  // and the light again only when this has moved.
  uint64_t pin_writes = 0;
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
  uint64_t light_noted_at_ = ~uint64_t{0};
  uint64_t now_ = 0;
  // Log bytes go to the sink by the line, not one write a byte.
  static constexpr size_t kLogBatch = 4096;
  std::string log_pending_;             // under mu
  std::atomic<bool> log_dirty_{false};  // log_pending_ holds bytes
  std::atomic<bool> log_ready_{false};  // ... and a line end, or kLogBatch of them
  std::mutex sink_mu_;                  // one writer at a time, in order
  std::string log_writing_;             // under sink_mu_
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
