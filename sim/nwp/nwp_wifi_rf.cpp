// The network processor's radio test and calibration side: transmit test,
// calibration values kept per target, and the periodic receive statistics.
#include "sim/nwp_wifi_rf.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/core.h"
#include "sim/nwp_wifi.h"
#include "sim/nwp_calls.h"

namespace sim::nwp::rf {
namespace {

// Where the report record carries its counters (little-endian uint16 each).
constexpr size_t kCrcPassOffset = 4;
constexpr size_t kCrcFailOffset = 6;
constexpr size_t kRssiOffset = 12;

// Shared by the calls and the reporter thread, always under `mutex`. The three counters are what
// each report carries until set_stats changes them.
struct Radio {
  std::mutex mutex;
  std::condition_variable changed;
  State state;
  uint16_t crc_pass = 90, crc_fail = 10, rssi = 40;
  uint32_t interval_ms = 1000;
  uint64_t report_generation = 0;  // a new report run, or its end
  // Set at the first stats_start and not cleared again: the one thread is detached and sleeps
  // between runs.
  bool reporter_running = false;
};

// Never deleted, since the detached reporter thread goes on using it until the process ends.
Radio& radio() {
  static Radio* r = new Radio;
  return *r;
}

bool test_mode() { return boot_state() == BootState::Started && boot_config().oper_mode == kTransmitTestMode; }

// Low byte first: 300 (0x012C) is stored as 0x2C, 0x01.
void put16(std::vector<uint8_t>& record, size_t at, uint16_t v) {
  record[at] = static_cast<uint8_t>(v);
  record[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One report per interval while a report run is on. An event is raised only
// under the radio's lock and for the current run, so none follows a stop.
void reporter_loop() {
  Radio& r = radio();
  std::unique_lock lk(r.mutex);
  for (;;) {
    r.changed.wait(lk, [&] { return r.state.reporting; });
    // The run is noted under the lock, so any start or stop during the wait below shows as a
    // changed number.
    const uint64_t run = r.report_generation;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.interval_ms);
    // Ends early only when the run changes. A new interval set meanwhile does not wake it and
    // counts from the next report on.
    r.changed.wait_until(lk, due, [&] { return r.report_generation != run; });
    // After a restart the full interval begins again; after a stop the loop goes back to the idle
    // wait at its top.
    if (r.report_generation != run || !r.state.reporting) continue;
    sim::HostScope host;
    std::vector<uint8_t> record(kStatsRecordSize, 0);
    put16(record, kCrcPassOffset, r.crc_pass);
    put16(record, kCrcFailOffset, r.crc_fail);
    put16(record, kRssiOffset, r.rssi);
    // Raised with the radio's mutex held, so nothing that runs inside this call may lock that
    // mutex again.
    raise_event({kStatsEvent, std::move(record)});
  }
}

// Runs at a reboot and ends activity only; calibration, offsets and the antenna choice are kept.
void stop_all() {
  Radio& r = radio();
  std::lock_guard lk(r.mutex);
  r.state.transmitting = false;
  r.state.reporting = false;
  ++r.report_generation;
  r.changed.notify_all();
}

struct Registration {
  Registration() { on_reboot(stop_all); }
};
const Registration registration;

// Runs `work` on the state under the lock, or returns kInvalidState without running it outside
// transmit test mode. `work` must not call the functions here that lock the radio themselves.
template <typename F>
Status in_test_mode(F work) {
  if (!test_mode()) return kInvalidState;
  std::lock_guard lk(radio().mutex);
  return work(radio().state);
}

}  // namespace

std::string TransmitTest::describe() const {
  char text[128];
  snprintf(text, sizeof text, "enable=%u power=%u rate=%u length=%u mode=%u channel=%u", enable, power, rate, length,
           mode, channel);
  sim::HostScope host;
  return text;
}

Status transmit_start(const TransmitTest& test) {
  return in_test_mode([&](State& s) {
    // A second start is refused and leaves the running test's parameters as they are; it has to be
    // stopped first.
    if (s.transmitting) return kInvalidState;
    s.transmitting = true;
    s.test = test;
    return kOk;
  });
}

// Stopping when nothing transmits also returns kOk.
Status transmit_stop() {
  return in_test_mode([](State& s) {
    s.transmitting = false;
    return kOk;
  });
}

Status frequency_offset(int32_t khz) {
  return in_test_mode([&](State& s) {
    s.frequency_offset_khz = khz;
    return kOk;
  });
}

Status calibration_write(uint8_t target, const Calibration& values) {
  return in_test_mode([&](State& s) {
    sim::HostScope host;
    s.calibration[target] = values;
    return kOk;
  });
}

Status calibration_read(uint8_t target, Calibration* out) {
  return in_test_mode([&](State& s) {
    // A target that was never written reads as a default Calibration, not as an error.
    auto it = s.calibration.find(target);
    *out = it != s.calibration.end() ? it->second : Calibration{};
    return kOk;
  });
}

Status evm_offset(uint8_t index, int8_t offset) {
  return in_test_mode([&](State& s) {
    sim::HostScope host;
    s.evm_offsets[index] = offset;
    return kOk;
  });
}

Status evm_write(uint8_t target, const EvmWrite& values) {
  return in_test_mode([&](State& s) {
    sim::HostScope host;
    s.evm[target] = values;
    return kOk;
  });
}

Status dpd_calibration(int8_t power_index) {
  (void)power_index;
  return in_test_mode([](State& s) {
    ++s.dpd_runs;
    return kOk;
  });
}

// Does not go through in_test_mode, so the antenna can be chosen in any operating mode; the
// statistics calls work the same way.
Status set_antenna(uint32_t antenna) {
  std::lock_guard lk(radio().mutex);
  radio().state.antenna = antenna;
  return kOk;
}

Status stats_start(uint16_t channel) {
  Radio& r = radio();
  std::lock_guard lk(r.mutex);
  if (!r.reporter_running) {
    // The new thread first waits for the mutex held here, so it sees the run only once it is fully
    // set up.
    sim::HostScope host;
    std::thread(reporter_loop).detach();
    r.reporter_running = true;
  }
  r.state.reporting = true;
  r.state.report_channel = channel;
  // Calling start during a run begins a new one: the reporter drops the interval in progress and
  // waits a full one.
  ++r.report_generation;
  r.changed.notify_all();
  // Not a failure: the reports follow later as events.
  return wifi::kInProgress;
}

Status stats_stop() {
  Radio& r = radio();
  std::lock_guard lk(r.mutex);
  r.state.reporting = false;
  ++r.report_generation;
  r.changed.notify_all();
  return kOk;
}

// Copies the whole state, maps included, so that describe can format it without holding the lock.
State state() {
  std::lock_guard lk(radio().mutex);
  sim::HostScope host;
  return radio().state;
}

std::string describe() {
  State s = state();
  sim::HostScope host;
  std::string text = std::string("rf ") + (s.transmitting ? "transmitting " : "idle ") + s.test.describe();
  char part[160];
  snprintf(part, sizeof part, " frequency_offset=%d dpd_runs=%u antenna=%u reporting=%u", s.frequency_offset_khz,
           s.dpd_runs, s.antenna, s.reporting ? 1u : 0u);
  text += part;
  for (const auto& [target, c] : s.calibration) {
    snprintf(part, sizeof part, " calibration%u=flags:0x%X,gain:%d/%d/%d,xo_ctune:%d,ch14:%d", target, c.flags,
             c.gain_offset[0], c.gain_offset[1], c.gain_offset[2], c.xo_ctune, c.gain_offset_ch14);
    text += part;
  }
  for (const auto& [index, offset] : s.evm_offsets) {
    snprintf(part, sizeof part, " evm_offset%u=%d", index, offset);
    text += part;
  }
  for (const auto& [target, e] : s.evm) {
    snprintf(part, sizeof part, " evm%u=flags:0x%X,%u/%u/%u/%u/%u", target, e.flags, e.offset_11b, e.offset_11g_6m_24m,
             e.offset_11g_36m_54m, e.offset_11n_mcs0, e.offset_11n_mcs7);
    text += part;
  }
  return text;
}

void set_stats(uint16_t crc_pass, uint16_t crc_fail, uint16_t rssi) {
  std::lock_guard lk(radio().mutex);
  radio().crc_pass = crc_pass;
  radio().crc_fail = crc_fail;
  radio().rssi = rssi;
}

void set_stats_interval_ms(uint32_t ms) {
  std::lock_guard lk(radio().mutex);
  // With 0 the report would be due at once every time and the loop would raise events without
  // pause.
  radio().interval_ms = ms == 0 ? 1 : ms;
}

}  // namespace sim::nwp::rf
