// The BLE radio's test modes: packet error rate (PER) transmit and receive
// with their counters, and the direct test mode. A transmit test in burst
// mode sends one packet per millisecond (plus the gap between packets) of
// simulated time; a receive test hears what the bench's transmitter on the
// air sent (set_test_air). A reboot ends any test.
#include <cstdio>

#include "nwp_ble_internal.h"
#include "sim/cortex_m.h"

namespace sim::nwp::ble {
namespace {

// Test is the single record of what the radio is doing. One value holds both PER and direct tests,
// so two tests cannot run at once.
enum class Test { None, PerTx, PerRx, DtmTx, DtmRx };

// The test calls share this state under the stack's lock. The air_ fields belong to the bench, not
// to a test: starting or ending one leaves them alone.
struct TestState {
  Test test = Test::None;
  PerSettings per;
  uint8_t channel = 0, phy = 0, length = 0, payload = 0;  // direct test
  uint64_t started_ns = 0;
  PerStats last;  // the counters when the last test ended
  uint32_t air_packets = 0, air_crc_fail = 0;
  int8_t air_rssi = -60;
};

TestState& state() {
  // Allocated once and not freed, so a late call during program exit still finds it.
  static TestState* t = new TestState;
  return *t;
}

const char* name(Test t) {
  switch (t) {
    case Test::PerTx: return "per-tx";
    case Test::PerRx: return "per-rx";
    case Test::DtmTx: return "dtm-tx";
    case Test::DtmRx: return "dtm-rx";
    case Test::None: break;
  }
  return "none";
}

Status err(int32_t code) { return static_cast<Status>(code); }

// The counters of the running test as of now.
PerStats counters(const TestState& t) {
  PerStats out;
  if (t.test == Test::PerTx && t.per.mode == 0) {
    const uint64_t elapsed_ms = (sim::now_ns() - t.started_ns) / 1000000u;
    uint64_t sent = elapsed_ms / (1u + t.per.inter_packet_gap);
    if (t.per.packets != 0 && sent > t.per.packets) sent = t.per.packets;
    out.tx_dones = static_cast<uint16_t>(sent);
  } else if (t.test == Test::PerRx || t.test == Test::DtmRx) {
    out.crc_pass = static_cast<uint16_t>(t.air_packets);
    out.crc_fail = static_cast<uint16_t>(t.air_crc_fail);
    out.rssi = t.air_rssi;
  }
  return out;
}

void end(TestState& t) {
  if (t.test == Test::None) return;
  // The counters must be taken before test is cleared, because counters() chooses what to report
  // by the running test.
  t.last = counters(t);
  t.test = Test::None;
}

struct Registrar {
  Registrar() {
    // Does not go through end(): a reboot also drops the counters of the last test, so statistics
    // read zero afterwards.
    on_reboot([] {
      std::lock_guard lk(stack_mutex());
      TestState& t = state();
      t.test = Test::None;
      t.last = {};
    });
  }
};
const Registrar registrar;

bool valid_channel(uint8_t c) { return c <= 39; }

}  // namespace

// Takes the stack's lock: the radio is shared with advertising and the
// connection.
#define BLE_TEST_CALL()                   \
  if (!enabled()) return kNotInitialized; \
  std::lock_guard lk(stack_mutex());      \
  Stack& s = stack();                     \
  TestState& t = state()

bool test_running() { return state().test != Test::None; }

Status per_command(const PerSettings& p) {
  BLE_TEST_CALL();
  const Test kind = p.transmit ? Test::PerTx : Test::PerRx;
  // Stopping is checked before the settings, so a stop request needs only transmit and enable to
  // be right. Stopping a kind that is not running still succeeds and leaves the other test alone.
  if (p.enable == 0) {
    if (t.test == kind) end(t);
    return kOk;
  }
  if (p.enable != 1) return err(RSI_ERROR_BLE_INVALID_PARAM);
  const bool phy_ok = p.phy_rate == 1 || p.phy_rate == 2 || p.phy_rate == 4 || p.phy_rate == 8;
  // Both channels are checked whichever way the test runs.
  bool ok = phy_ok && valid_channel(p.rx_channel) && valid_channel(p.tx_channel) && p.hopping <= 2;
  if (p.transmit) {
    // Transmit power is 1 to 10, or exactly 127; zero is refused. A receive test skips these
    // checks, so its transmit fields may hold anything.
    ok = ok && p.length >= 1 && p.length <= 255 && p.payload_type <= 7 && p.mode <= 2 &&
         (p.tx_power <= 10 || p.tx_power == 127) && p.tx_power != 0;
  }
  if (!ok) return err(RSI_ERROR_BLE_INVALID_PARAM);
  // The same kind of PER test may be started again while it runs. It then takes the new settings
  // and counts from a new start time, without saving the earlier counters in last.
  if (s.conn.up || s.advertising || (t.test != Test::None && t.test != kind)) return err(RSI_ERROR_BLE_DISALLOWED);
  t.test = kind;
  t.per = p;
  t.started_ns = sim::now_ns();
  return kOk;
}

Status per_stats(uint8_t command, PerStats* out) {
  BLE_TEST_CALL();
  (void)s;
  // Only command 8 reads the counters. With no test running, the answer is what the last one left;
  // during a test it is worked out afresh.
  if (command != 8) return err(RSI_ERROR_BLE_INVALID_PARAM);
  *out = t.test == Test::None ? t.last : counters(t);
  return kOk;
}

Status dtm_transmit(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload) {
  BLE_TEST_CALL();
  // The limits differ from the PER test's: length stops at 251 and may be zero.
  if (!valid_channel(channel) || phy < 1 || phy > 4 || length > 251 || payload > 7) {
    return err(RSI_ERROR_BLE_INVALID_PARAM);
  }
  // Unlike a PER test, a running direct test must be ended before another can start, even one of
  // the same kind.
  if (s.conn.up || s.advertising || t.test != Test::None) return err(RSI_ERROR_BLE_DISALLOWED);
  t.test = Test::DtmTx;
  t.channel = channel;
  t.phy = phy;
  t.length = length;
  t.payload = payload;
  t.started_ns = sim::now_ns();
  return kOk;
}

Status dtm_receive(uint8_t channel, uint8_t phy, uint8_t modulation) {
  BLE_TEST_CALL();
  if (!valid_channel(channel) || phy < 1 || phy > 4 || modulation > 1) return err(RSI_ERROR_BLE_INVALID_PARAM);
  if (s.conn.up || s.advertising || t.test != Test::None) return err(RSI_ERROR_BLE_DISALLOWED);
  t.test = Test::DtmRx;
  t.channel = channel;
  t.phy = phy;
  t.started_ns = sim::now_ns();
  return kOk;
}

Status dtm_end(uint16_t* packets) {
  BLE_TEST_CALL();
  (void)s;
  // A PER test is not ended here but with per_command and enable 0.
  if (t.test != Test::DtmTx && t.test != Test::DtmRx) return err(RSI_ERROR_BLE_DISALLOWED);
  *packets = t.test == Test::DtmRx ? static_cast<uint16_t>(t.air_packets) : 0;
  // Comes after the packet count is read, since end() clears the test that the count depends on.
  // It also keeps the counters for a later per_stats.
  end(t);
  return kOk;
}

// Replaces the earlier figures rather than adding to them. Counters are worked out when asked for,
// so a receive test already running shows the new figures at once.
void set_test_air(uint32_t packets, uint32_t crc_fail, int8_t rssi) {
  std::lock_guard lk(stack_mutex());
  TestState& t = state();
  t.air_packets = packets;
  t.air_crc_fail = crc_fail;
  t.air_rssi = rssi;
}

std::string describe_test() {
  std::lock_guard lk(stack_mutex());
  const TestState& t = state();
  // With no test running, the line still ends with the last test's counters.
  const PerStats c = t.test == Test::None ? t.last : counters(t);
  char text[240];
  if (t.test == Test::PerTx || t.test == Test::PerRx) {
    const PerSettings& p = t.per;
    snprintf(text, sizeof text,
             "ble test %s access=0x%08X phy=%u channels=%u/%u hopping=%u len=%u payload=%u power=%u mode=%u gap=%u "
             "packets=%u",
             name(t.test), p.access_address, p.phy_rate, p.rx_channel, p.tx_channel, p.hopping, p.length,
             p.payload_type, p.tx_power, p.mode, p.inter_packet_gap, p.packets);
  } else if (t.test == Test::DtmTx || t.test == Test::DtmRx) {
    snprintf(text, sizeof text, "ble test %s channel=%u phy=%u len=%u payload=%u", name(t.test), t.channel, t.phy,
             t.length, t.payload);
  } else {
    snprintf(text, sizeof text, "ble test none");
  }
  char tail[96];
  snprintf(tail, sizeof tail, " tx_dones=%u crc_pass=%u crc_fail=%u rssi=%d", c.tx_dones, c.crc_pass, c.crc_fail,
           c.rssi);
  return std::string(text) + tail;
}

}  // namespace sim::nwp::ble
