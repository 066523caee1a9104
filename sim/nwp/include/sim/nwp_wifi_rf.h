// The network processor's radio test and calibration side: the transmit
// test, the calibration values it keeps per target (gain offsets and crystal
// tuning, EVM offsets), the frequency offset, the pre-distortion calibration,
// the antenna, and the receive-statistics reports.
//
// Transmit tests and calibration work only in the transmit-test operating
// mode (oper_mode 8); any other mode refuses them with kInvalidState. A
// start while a test transmission runs is refused the same way; a stop is
// always accepted. Statistics reports come one per interval (1000 ms unless
// set otherwise) while a report runs, with the counters set here (packets
// passing and failing the CRC, the signal as a positive number). A reboot or
// shut-down of the processor stops the transmission and the reports; the
// calibration values written stay (they are the chip's).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/nwp.h"
#include "sim/nwp_link_wifi.h"

namespace sim::nwp::rf {

constexpr Status kInvalidState = 0x0002;
constexpr uint32_t kTransmitTestMode = 8;
// The statistics report event and its record's size: sim/nwp_link_wifi.h.

struct TransmitTest {
  uint16_t enable = 0, power = 0, rate = 0, length = 0, mode = 0, channel = 0;
  std::string describe() const;
};

struct Calibration {
  uint32_t flags = 0;
  int8_t gain_offset[3] = {};
  int8_t xo_ctune = 0;
  int8_t gain_offset_ch14 = 0;
};

struct EvmWrite {
  uint32_t flags = 0;
  uint8_t offset_11b = 0, offset_11g_6m_24m = 0, offset_11g_36m_54m = 0, offset_11n_mcs0 = 0, offset_11n_mcs7 = 0;
};

// ---- the processor's commands (run on its thread) ----
Status transmit_start(const TransmitTest& test);
Status transmit_stop();
Status frequency_offset(int32_t khz);
Status calibration_write(uint8_t target, const Calibration& values);
Status calibration_read(uint8_t target, Calibration* out);
Status evm_offset(uint8_t index, int8_t offset);
Status evm_write(uint8_t target, const EvmWrite& values);
Status dpd_calibration(int8_t power_index);
Status set_antenna(uint32_t antenna);
// Starts the reports on `channel`: kInProgress.
Status stats_start(uint16_t channel);
Status stats_stop();

// ---- what a person or a test observes and sets ----
struct State {
  bool transmitting = false;
  TransmitTest test;  // the running or last test
  int32_t frequency_offset_khz = 0;
  std::map<uint8_t, Calibration> calibration;  // by target
  std::map<uint8_t, int8_t> evm_offsets;       // by index
  std::map<uint8_t, EvmWrite> evm;             // by target
  uint32_t dpd_runs = 0;
  uint32_t antenna = 0;
  bool reporting = false;
  uint16_t report_channel = 0;
};
State state();
std::string describe();

// The statistics each report carries, and their interval.
void set_stats(uint16_t crc_pass, uint16_t crc_fail, uint16_t rssi);
void set_stats_interval_ms(uint32_t ms);

}  // namespace sim::nwp::rf
