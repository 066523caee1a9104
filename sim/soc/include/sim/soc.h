// The simulated SiWx917: peripheral models in the simulated core's register map.
//
// For the simulation's own code (the board process, tests). Firmware code only
// sees registers, through hw.h and siwx917_regs.h.
//
// Every model runs under one SoC lock. Register accesses arrive on the thread
// that holds the simulated CPU; the link's socket thread and timed events
// change model state under the same lock and raise interrupt lines with
// sim::pend. Nothing here ever runs firmware code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Positions of the board's five-position mode switch.
enum class SwitchPosition { Wendo, Status, Off, Apps, Settings };

struct SocConfig {
  // USART0's wire: a connected stream socket (the SoC owns it from here on),
  // or -1 for an unconnected link (no presence, nothing ever arrives).
  int intercom_fd = -1;
  // No baud pacing on USART0: bytes move as fast as the host does.
  bool line_rate_unlimited = false;
  // USART0's receiver, paced: once it lets the peer send again after holding
  // it off (RTS) with bytes waiting, the line time the host itself lost
  // meanwhile (what the chip's clock fell further behind the wall clock,
  // sim::lag_mark) is given back as a burst of at most this many characters. The line still
  // never carries more than its baud rate allows since the peer began; time
  // the chip would have spent stays lost. 0: no credit.
  uint32_t line_credit_chars = 2048;
  // The ULP UART's transmitted bytes (the serial log), exactly as written.
  // Called in order, outside the SoC lock, on whichever thread moved the bytes
  // out: by the line (a line end, or 4 KiB), and whatever is left when the
  // CPU idles, at halt and when the capture is read. Without a sink the bytes
  // are kept and soc_log_capture() returns them.
  std::function<void(const uint8_t* data, size_t size)> log_sink;
  // Called at halt after the last log bytes reached the sink.
  std::function<void()> log_flush;
  // Pace the ULP UART at its baud rate too, as the chip sends its log (the
  // firmware executable does, unless --log-rate unlimited); off: the log never
  // holds the core up.
  bool pace_log = false;
  // Seed of the random number generator; unset: a seed from the host.
  std::optional<uint64_t> rng_seed;
  // The boot record in flash (MBR_SIZE bytes); empty: all zeros.
  std::vector<uint8_t> mbr;
  // Stop the simulation when firmware touches a block whose clock gate is closed.
  bool strict_gates = false;
  // The mode switch's position at power-up.
  SwitchPosition switch_position = SwitchPosition::Wendo;
};

// Maps every model into the register map of the current core state. Call after
// sim::core_reset; a second call replaces the previous SoC.
void soc_init(const SocConfig& config);
// Stops the SoC's host threads and closes the link (tests that end early).
void soc_shutdown();

// ---- what tests look at ----

// Writes to the single start-up registers (see siwx917_regs.h, "Single
// registers written during start-up"), in order.
struct WriteRecord {
  uint32_t address;
  uint32_t value;  // the register's value after the write
  uint64_t time_ns;
  bool operator==(const WriteRecord& o) const { return address == o.address && value == o.value; }
};
std::vector<WriteRecord> soc_write_log();
void soc_clear_write_log();

// ULP UART bytes collected while no log sink is configured.
std::string soc_log_capture();

// The baud rate a UART is programmed for (0: USART0, 1: UART1, 2: ULP UART),
// from its divisor latch, fractional divisor and the core clock; 0 when the
// divisor is 0.
uint32_t soc_uart_baud(unsigned port);

// The boot record as the firmware reads it at MBR_FLASH_ADDR.
void soc_set_mbr(const std::vector<uint8_t>& bytes);
// Loads the boot record from a regular, readable file of exactly MBR_SIZE
// bytes; false with the file's name and the reason in *error otherwise.
bool soc_load_mbr_file(const std::string& path, std::string* error);

}  // namespace sim
