// The BLE test and demonstration tools through the shell over the link, with
// phones and a bench transmitter on the board endpoint: each tool's texts,
// the PER counters while a test runs, the iBeacon frame as a phone sees it,
// a phone's bytes echoed back at the negotiated MTU, and the BLE service
// advertising again once a tool has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainproc/ble.h"
#include "tool_session.h"

namespace e2e {
namespace {

namespace ble = mainproc::ble;

const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";
// The device's BLE address as the tools print it.
const std::string kAddress = "02:91:7A:5E:00:02";
const std::string kVersion = "Firmware version is: 1b2.2.13.4.5.0.259";
// The BLE service's advertising ("WENDO Bar").
const std::string kServicePayload = "0201060319800803FFFFFF03020A180A0957454E444F20426172";

std::string hex(const std::string& bytes) {
  std::string out;
  char t[3];
  for (unsigned char c : bytes) {
    snprintf(t, sizeof t, "%02X", c);
    out += t;
  }
  return out;
}

std::string word_after(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(' ', at) - at);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A tool's session: its notifications are told apart from the commands'
// output (they may arrive at any moment while a worker or status thread runs).
class Session {
 public:
  explicit Session(ToolDevice& device) : device_(device) {}

  // The notification of `text` on the tool's shell, as the terminal gets it
  // (one tagged line per "\r\n"-separated segment).
  std::string note(const std::string& text) const {
    std::string out = "\033[1G";
    size_t start = 0;
    for (;;) {
      size_t end = text.find("\r\n", start);
      out += "\033[96m[" + tag_ + "]\033[0m " + text.substr(start, end - start) + "\033[0m\033[0K\r\n";
      if (end == std::string::npos || end + 2 == text.size()) break;
      start = end + 2;
    }
    return out;
  }

  // Enters the tool; its banner up to the first prompt.
  std::string enter(const std::string& command, const std::string& tag) {
    tag_ = tag;
    return strip(device_.enter(command, tag));
  }
  // Waits for the notification of `text`; false when it does not come.
  bool wait_note(const std::string& text, Millis timeout = kWait) {
    const std::string wanted = note(text);
    try {
      seen_ += device_.wait_for(wanted, timeout);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  // Waits until the notification of `text` has been printed at any point of
  // the session (events may be reported in any order).
  bool saw(const std::string& text, Millis timeout = kWait) {
    const std::string wanted = note(text);
    return eventually([&] { return seen().find(wanted) != std::string::npos || (wait_note(text, Millis(200)), false); },
                      timeout) ||
           seen().find(wanted) != std::string::npos;
  }
  // Everything printed so far, notifications included (without the input
  // line each one redraws).
  std::string seen() const { return cut(seen_, redraw_start(), "\033[0K\033[", true); }
  // One command line: its output without notifications, up to the prompt.
  std::string run(const std::string& line) {
    device_.cli().type(line + "\r");
    const std::string prompt = "\r\n" + tag_ + ">: ";
    std::string out = device_.cli().read_until(prompt, kWait);
    seen_ += out;
    out = strip(out);
    const std::string head = line + "\r\n";
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << mainproc::quoted(out);
    if (out.size() < head.size() + prompt.size()) return out;
    return out.substr(head.size(), out.size() - head.size() - prompt.size());
  }
  std::string leave() { return strip(device_.leave()); }

 private:
  // Without the notifications and the input line each one redraws.
  std::string strip(const std::string& text) const {
    std::string out =
        cut(cut(text, redraw_start(), "\033[0K\033[", true), segment_start(), "\033[0m\033[0K\r\n", false);
    return cut(out, "\033[1G", "", false);
  }
  // Each line of a notification (the first one after "\033[1G").
  std::string segment_start() const { return "\033[96m[" + tag_ + "]\033[0m "; }
  std::string redraw_start() const { return "\033[1G" + tag_ + ">: "; }
  // `text` without every run from `start` to `end` (and, with `column`, the
  // cursor column "<digits>G" after it).
  static std::string cut(const std::string& text, const std::string& start, const std::string& end, bool column) {
    std::string out;
    size_t at = 0;
    for (;;) {
      size_t from = text.find(start, at);
      size_t to = from == std::string::npos ? std::string::npos : text.find(end, from + start.size());
      if (to == std::string::npos) {
        out += text.substr(at);
        return out;
      }
      out += text.substr(at, from - at);
      at = to + end.size();
      if (column) {
        while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at < text.size() && text[at] == 'G') ++at;
      }
    }
  }

  ToolDevice& device_;
  std::string tag_;
  std::string seen_;
};

class BleTools : public testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "log:\n%s\n", device_.log_tail().c_str());
  }
  std::string board(const std::string& line) { return device_.board().command(line); }
  void ok(const std::string& line) { ASSERT_EQ(board(line).substr(0, 2), "ok") << line << ": " << board(line); }

  // The main processor brings the BLE service up, as before any tool.
  void bring_up_service() {
    ASSERT_TRUE(device_.link().wait_ready(mainproc::ChannelId::Ble, kWait));
    ble_ = std::make_unique<ble::Client>(device_.link());
    ble::Frame enabled = ble_->bring_up(kWait);
    ASSERT_TRUE(enabled.result);
    ASSERT_EQ(word_after(board("ble adv?"), "data="), kServicePayload);
  }

  // After a tool: the main processor's Enable advertises the service's
  // payload again, and a phone reads the service's database.
  void expect_service_back() {
    ble::Frame status = *ble_->call(ble::SystemCommand::GetStatus, {}, kWait);
    EXPECT_EQ(ble::parse_state(status.data)->status, static_cast<uint8_t>(ble::Status::Ready));
    ble::Frame enable = *ble_->call(ble::SystemCommand::Enable, {}, kWait);
    EXPECT_TRUE(enable.result);
    const std::string adv = board("ble adv?");
    EXPECT_EQ(word_after(adv, "ble adv "), "on") << adv;
    EXPECT_EQ(word_after(adv, "data="), kServicePayload) << adv;
    EXPECT_EQ(word_after(adv, "scan_rsp="), "") << adv;
    board("phone add svc");
    EXPECT_EQ(board("phone connect svc").substr(0, 2), "ok");
    EXPECT_EQ(board("phone read svc 0x0C"), "phone read " + hex("R39-000001"));
    EXPECT_EQ(board("phone read svc 5"), "phone read C000");
    ok("phone disconnect svc");
  }

  ToolDevice device_;
  std::unique_ptr<ble::Client> ble_;
};

struct Case {
  std::string line;
  std::string out;
};

std::string red_inside(const std::string& text) { return kRed + text + "\r\n" + kReset; }

const std::string kChannelUsage = "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing\r\n";
const std::string kPayloadTypeUsage =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, 5: "
    "00000000, 6: 00001111, 7: 01010101\r\n";
const std::string kTxPowerUsage =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by Country "
    "region\r\n";

// ---------------------------------------------------------------- ble_per_test

const std::string kPerBanner =
    "ble_per_test\r\n\r\n+---------------------------+\r\n| Welcome to BLE PER shell! |\r\n"
    "+---------------------------+\r\n\r\nTests the BLE PER peripheral role.\r\n" BLE_PER_EXAMPLE_URL
    "\r\n\r\nble_per>: ";

TEST_F(BleTools, PerTestSettingsTransmitAndReceiveWithGrowingCounters) {
  bring_up_service();
  Session s(device_);
  EXPECT_EQ(s.enter("ble_per_test", "ble_per"), kPerBanner);
  ASSERT_TRUE(s.wait_note("start_app: 1")) << device_.log_tail();
  for (const char* step : {"Wireless Initialization Success", "Set Region Success", "Disable WLAN radio success",
                           "Firmware version is: 1b2.2.13.4.5.0.259", "Local name set to: BLE_PERIPHERAL"}) {
    EXPECT_NE(s.seen().find(s.note(step)), std::string::npos) << step;
  }
  EXPECT_NE(s.seen().find(s.note("Local device address : " + kAddress)), std::string::npos);
  // The tool's own boot configuration.
  EXPECT_NE(board("nwp state?").find("coex_mode=0xD"), std::string::npos);
  EXPECT_NE(board("nwp state?").find("ble_feature_bit_map=0xE81E1A50"), std::string::npos);

  const Case cases[] = {
      {"channel 40", red_inside("argument out of bounds; expected >= 0, <= 39") + kChannelUsage},
      {"channel x", red_inside("expected numeric argument") + kChannelUsage},
      {"channel 5", "BLE channel set to 5"},
      {"phy_rate 4", red_inside("argument out of bounds; expected >= 0, <= 3") +
                         "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps\r\n"},
      {"phy_rate 2", "PHY rate set to 2"},
      {"payload_len 0", red_inside("argument out of bounds; expected >= 1, <= 255") +
                            "Usage: payload_len <1..255>\r\n  Payload length\r\n"},
      {"payload_len 200", "Payload length set to 200"},
      {"payload_type 8", red_inside("argument out of bounds; expected >= 0, <= 7") + kPayloadTypeUsage},
      {"payload_type 3", "Payload type set to 3"},
      {"mode 3", red_inside("argument out of bounds; expected >= 0, <= 2") +
                     "Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw\r\n"},
      {"hopping 2", "Hopping set to 2\r\n"},
      {"hopping", red_inside("expected numeric argument") +
                      "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random "
                      "Hopping\r\n"},
      {"tx_power 50", kTxPowerUsage},
      {"tx_power 128", red_inside("argument out of bounds; expected >= 1, <= 127") + kTxPowerUsage},
      {"tx_power 127", "Tx power set to 127"},
      {"tx_power 7", "Tx power set to 7"},
      {"stop", "Invalid state\r\n"},
      {"mode 1", "Transmit mode set to 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.run(c.line), c.out) << c.line;

  // Continuous: the record as set, and no status thread.
  ok("nwp calls clear");
  EXPECT_EQ(s.run("tx"),
            "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x71764129\r\npkt_len: 200\r\n"
            "phy_rate: 4\r\nrx_chnl_num: 5\r\ntx_chnl_num: 5\r\nscrambler_seed: 0\r\npayload_type: 3\r\n"
            "le_chnl_type: 1\r\ntx_power: 7\r\ntransmit_mode: 1\r\nfreq_hop_en: 2\r\nant_sel: 2\r\n"
            "inter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n");
  EXPECT_EQ(word_after(board("ble test?"), "ble test "), "per-tx");
  EXPECT_NE(board("ble test?").find("phy=4 channels=5/5 hopping=2 len=200 payload=3 power=7 mode=1"),
            std::string::npos);
  const Case running[] = {
      {"tx", red_inside("Invalid state")},
      {"rx", red_inside("Invalid state")},
      {"channel 5", red_inside("invalid state 1; expected to be in state 0") + kChannelUsage},
  };
  for (const Case& c : running) EXPECT_EQ(s.run(c.line), c.out) << c.line;
  EXPECT_EQ(s.run("stop"), "BLE PER test Tx stopped\r\n");
  EXPECT_EQ(board("nwp calls?").find("rsi_bt_per_stats"), std::string::npos);
  EXPECT_EQ(word_after(board("ble test?"), "ble test "), "none");

  // Burst: the count of packets sent grows from one report to the next.
  EXPECT_EQ(s.run("mode 0"), "Transmit mode set to 0");
  EXPECT_NE(s.run("tx").find("transmit_mode: 0\r\n"), std::string::npos);
  std::vector<long> dones;
  const std::string report = s.note("Tx Stats\r\ntx_dones: ");
  const std::string head = report.substr(0, report.size() - std::string("\033[0m\033[0K\r\n").size());
  ASSERT_TRUE(eventually([&] {
    s.wait_note("Tx Stats", Millis(2000));
    dones.clear();
    const std::string seen = s.seen();
    for (size_t at = seen.find(head); at != std::string::npos; at = seen.find(head, at + 1)) {
      dones.push_back(std::stol(seen.substr(at + head.size(), 8)));
    }
    return dones.size() >= 3;
  }));
  for (size_t i = 1; i < dones.size(); ++i) EXPECT_GT(dones[i], dones[i - 1]) << i;
  EXPECT_EQ(s.run("stop"), "BLE PER test Tx stopped\r\n");

  // Receive: what the bench's transmitter sent.
  ok("ble test-air packets=500 crc_fail=7 rssi=-61");
  EXPECT_EQ(s.run("rx"),
            "BLE PER test Rx started\r\ncmd id: 0x14\r\nenable: 1\r\naccess_addr: 0x71764129\r\n"
            "ext_data_len_indication: 1\r\nphy_rate: 4\r\nrx_chnl_num: 5\r\ntx_chnl_num: 5\r\nscrambler_seed: 0\r\n"
            "le_chnl_type: 1\r\nloop_back_mode: 0\r\nfreq_hop_en: 0\r\nant_sel: 2\r\nduty_cycling_en: 0\r\n"
            "pll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n");
  EXPECT_TRUE(s.wait_note("Rx Stats\r\ncrc_fail_cnt: 7\r\ncrc_pass_cnt: 500\r\nrssi: -61"));
  ok("ble test-air packets=900 crc_fail=9 rssi=-58");
  EXPECT_TRUE(s.wait_note("Rx Stats\r\ncrc_fail_cnt: 9\r\ncrc_pass_cnt: 900\r\nrssi: -58"));
  EXPECT_EQ(s.run("stop"), "BLE PER test Rx stopped\r\n");

  // Refusals of the processor.
  ok("nwp fail rsi_ble_per_transmit 0x4E12");
  ok("nwp fail rsi_ble_per_receive 0x4E0D");
  EXPECT_EQ(s.run("tx"), kRed + "Failed to start BLE PER TX test, error code: 0x00004E12" + kReset);
  EXPECT_EQ(s.run("rx"), red_inside("Failed to start BLE PER RX test, error code: 0x00004E0D"));
  EXPECT_EQ(s.run("stop"), "Invalid state\r\n");
  EXPECT_EQ(s.run("mode 1"), "Transmit mode set to 1");
  EXPECT_NE(s.run("tx").find("BLE PER test Tx started"), std::string::npos);
  ok("nwp fail rsi_ble_per_transmit 0x4E12");
  EXPECT_EQ(s.run("stop"), red_inside("Failed to stop BLE PER TX test, error code: 0x00004E12"));
  EXPECT_EQ(s.run("stop"), "Invalid state\r\n");

  // Leaving while a burst runs and its reports keep coming: the status
  // thread ends, the processor is shut down and the services get it back.
  EXPECT_EQ(s.run("mode 0"), "Transmit mode set to 0");
  EXPECT_NE(s.run("tx").find("BLE PER test Tx started"), std::string::npos);
  ASSERT_TRUE(s.wait_note("Tx Stats"));
  EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'I', "BLEPerTestApp", "Wi-Fi deinit status: 0x00000000"));
  EXPECT_EQ(word_after(board("ble test?"), "ble test "), "none");
  expect_service_back();
}

TEST_F(BleTools, PerTestThatCannotStartSaysSoAndLeavesCleanly) {
  ok("nwp fail sl_si91x_disable_radio 0x21");
  Session s(device_);
  EXPECT_EQ(s.enter("ble_per_test", "ble_per"), kPerBanner);
  ASSERT_TRUE(s.wait_note("Failed to start BLE PER test")) << device_.log_tail();
  EXPECT_NE(s.seen().find(s.note("Failed to disable WLAN radio, error code: 0x00000021")), std::string::npos);
  EXPECT_EQ(s.seen().find("Disable WLAN radio success"), std::string::npos);
  for (const char* line : {"tx", "stop", "channel 3"}) {
    EXPECT_EQ(s.run(line), kRed + "BLE PER test not started" + kReset + "\r\n") << line;
  }
  EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
  EXPECT_EQ(device_.system("echo alive"), "alive\r\n");
}

// -------------------------------------------------------------------- ble_test

TEST_F(BleTools, DirectTestModeSession) {
  bring_up_service();
  Session s(device_);
  EXPECT_EQ(s.enter("ble_test", "ble_per"),
            "ble_test\r\n\r\n+----------------------------+\r\n| Welcome to BLE Test shell! |\r\n"
            "+----------------------------+\r\n\r\nTests the BLE GAP peripheral role.\r\n\r\nble_per>: ");
  ASSERT_TRUE(s.wait_note("Local device address " + kAddress)) << device_.log_tail();
  EXPECT_NE(s.seen().find(s.note("Wi-Fi initialization is successful")), std::string::npos);
  EXPECT_NE(s.seen().find(s.note(kVersion)), std::string::npos);
  EXPECT_NE(board("nwp state?").find("coex_mode=0xC "), std::string::npos);
  EXPECT_NE(board("nwp state?").find("tcp_ip_feature_bit_map=0x80000004"), std::string::npos);

  ok("ble test-air packets=1234");
  const Case cases[] = {
      {"rx", "Rx test mode started. Channel:2434Mhz, Phy:1Mbps"},
      {"tx", kRed + "Invalid state" + kReset},
      {"channel 3", red_inside("invalid state 2; expected to be in state 0") + kChannelUsage},
      {"stop", "Rx mode stopped, number of packets: 1234"},
      {"stop", kRed + "Invalid state" + kReset},
      {"phy_rate 3", ""},
      {"tx", "Tx test mode started. Channel:2434Mhz, Phy:500Kbps, Payload_len:32, Payload_type:PRBS9"},
      {"stop", "Tx mode stopped"},
      {"payload_len 252", red_inside("argument out of bounds; expected >= 1, <= 251") +
                              "Usage: payload_len <1..251>\r\n  Payload length\r\n"},
      {"payload_len 251", ""},
      {"payload_type 9", red_inside("argument out of bounds; expected >= 0, <= 7") + kPayloadTypeUsage},
      {"payload_type 6", ""},
      {"channel 39", ""},
      {"phy_rate 0", ""},
      {"tx", "Tx test mode started. Channel:2480Mhz, Phy:1Mbps, Payload_len:251, Payload_type:Four Zeros Four Ones"},
      {"stop", "Tx mode stopped"},
      {"phy_rate 2", ""},
      {"rx", "Rx test mode started. Channel:2480Mhz, Phy:125Kbps"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.run(c.line), c.out) << c.line;
  EXPECT_NE(board("ble test?").find("ble test dtm-rx channel=39 phy=3"), std::string::npos);
  ok("nwp fail rsi_ble_end_test_mode 0x4E0D");
  EXPECT_EQ(s.run("stop"), kRed + "Failed to stop test mode" + kReset);
  // The state is Idle whatever the processor answered; the test still runs
  // there and a new start is refused by it, which leaves the state at Tx
  // until "stop" ends the test that runs.
  EXPECT_EQ(s.run("tx"), kRed + "Failed to start Tx test mode" + kReset);
  EXPECT_EQ(s.run("channel 3"), red_inside("invalid state 1; expected to be in state 0") + kChannelUsage);
  EXPECT_EQ(s.run("stop"), "Tx mode stopped");
  EXPECT_EQ(word_after(board("ble test?"), "ble test "), "none");
  const std::string calls = board("nwp calls?");
  EXPECT_NE(calls.find("rsi_ble_tx_test_mode channel=39 phy=1 len=251 payload=6 -> 0x0"), std::string::npos) << calls;
  EXPECT_NE(calls.find("rsi_ble_rx_test_mode channel=16 phy=1 modulation=0 -> 0x0"), std::string::npos) << calls;

  EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'I', "BLETestApp", "Stopping"));
  expect_service_back();
}

// ----------------------------------------------------------------- ble_ibeacon

TEST_F(BleTools, IBeaconAdvertisesItsFrameAndGreetsPhones) {
  bring_up_service();
  ok("phone add alice rssi=-55");
  Session s(device_);
  EXPECT_EQ(s.enter("ble_ibeacon", "ibeacon"),
            "ble_ibeacon\r\n\r\n+-------------------------------+\r\n| Welcome to BLE iBeacon shell! |\r\n"
            "+-------------------------------+\r\n\r\nThis application emulates an iBeacon beacon named "
            "\"iBeaconQZT\" with the ability to connect to it\r\n\r\nibeacon>: ");
  ASSERT_TRUE(s.wait_note("Set Scan Response Data Success")) << device_.log_tail();
  ASSERT_TRUE(s.wait_note("Start advertising ..."));
  std::string expected;
  for (const std::string& line :
       {std::string("Wi-Fi coex mode initialization is successful"), kVersion, "Local device address " + kAddress,
        std::string("Local name set to: iBeaconQZT"), std::string("Start advertising ..."),
        std::string("Set Advertise Data Success"), std::string("Set Scan Response Data Success"),
        std::string("Start advertising ...")}) {
    expected += s.note(line);
  }
  EXPECT_NE(s.seen().find(expected), std::string::npos) << mainproc::quoted(s.seen());
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLEiBeaconApp", "Worker Start"));

  // While the tool has the processor, the service leaves it alone.
  EXPECT_FALSE(ble_->call(ble::SystemCommand::Enable, {}, kWait)->result);
  EXPECT_FALSE(ble_->call(ble::SystemCommand::SetDeviceName, {'X', 0}, kWait)->result);
  EXPECT_FALSE(ble_->call(ble::SystemCommand::Init, {}, kWait)->result);

  // The frame as a phone receives it, byte for byte.
  const std::string scan = board("phone scan alice");
  EXPECT_EQ(word_after(scan, "data="),
            "020102"
            "1AFF4C000215"
            "FB0B57A2822844CD913A94A122BA1206"
            "1122"
            "3344"
            "33");
  EXPECT_EQ(word_after(scan, "scan_rsp="),
            "020106"
            "0B09" +
                hex("iBeaconQZT") + std::string(32, '0'));
  EXPECT_EQ(board("phone beacon? alice"),
            "phone beacon ibeacon uuid=FB0B57A2-8228-44CD-913A-94A122BA1206 major=0x1122 minor=0x3344 power=0x33 "
            "name=iBeaconQZT");

  // A phone connects and is greeted with its signal strength; when it leaves
  // the beacon advertises again.
  const std::string phone = word_after(board("phone connect alice"), "addr=");
  ASSERT_TRUE(s.wait_note("Connected to address : " + phone + " RSSI : -55")) << device_.log_tail();
  ok("phone disconnect alice");
  ASSERT_TRUE(s.wait_note("Disconnected"));
  ASSERT_TRUE(s.wait_note("Start advertising ..."));
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "on");

  // The stack refuses twice: each refusal is reported, then it advertises.
  ok("phone set alice rssi=-70");
  ASSERT_EQ(board("phone connect alice").substr(0, 2), "ok");
  ASSERT_TRUE(s.wait_note("Connected to address : " + phone + " RSSI : -70"));
  ok("nwp fail rsi_ble_start_advertising 0x4E0D 2");
  ok("phone disconnect alice");
  ASSERT_TRUE(s.wait_note("Start advertising ..."));
  EXPECT_EQ(count(s.seen(), s.note("Failed to start advertising, error code : 4e0d")), 2u);
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "on");
  ASSERT_EQ(board("phone connect alice").substr(0, 2), "ok");
  ASSERT_TRUE(s.wait_note("Connected to address : " + phone + " RSSI : -70"));

  // Leaving ends the worker and shuts the processor down, connection and all.
  EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
  auto stopping = wait_for_line(device_.link().log(), 'I', "BLEiBeaconApp", "Stopping");
  ASSERT_TRUE(stopping);
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLEiBeaconApp", "Worker Stop", kWait, *stopping));
  EXPECT_NE(board("nwp calls?").find("sl_wifi_deinit -> 0x0"), std::string::npos);
  EXPECT_EQ(board("phone state? alice").find("connected=yes"), std::string::npos);
  expect_service_back();
}

TEST_F(BleTools, IBeaconThatCannotSetUpSaysSoAndStillLeaves) {
  ok("nwp fail rsi_ble_set_advertise_data 0x4E12");
  Session s(device_);
  s.enter("ble_ibeacon", "ibeacon");
  ASSERT_TRUE(s.wait_note(kRed + "BLE iBeacon stopped after a failure" + kReset)) << device_.log_tail();
  EXPECT_NE(s.seen().find(s.note("Set Advertise Data Failed, error code : 4e12")), std::string::npos);
  EXPECT_EQ(s.seen().find("Set Advertise Data Success"), std::string::npos);
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "off");
  EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLEiBeaconApp", "Worker Stop"));
}

// A failure the beacon cannot go on after (the phone's signal at a
// connection, the device state after a disconnection) is told and stops the
// tool: the processor shut down, no advertising again, and exit still leaves.
TEST_F(BleTools, IBeaconStopsAfterAFailureItCannotGoOnFrom) {
  struct Case {
    const char* name;
    const char* fault;
    bool after_disconnection;
    const char* told;
  } cases[] = {
      {"RSSI", "nwp fail rsi_bt_get_rssi 0x4E0C", false, "Failed to read RSSI, error code : 4e0c"},
      {"device state", "nwp fail rsi_ble_get_device_state 0x4E0C", true,
       "Failed to get device state, error code : 4e0c"},
  };
  ok("phone add alice rssi=-50");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(device_);
    s.enter("ble_ibeacon", "ibeacon");
    ASSERT_TRUE(s.wait_note("Set Scan Response Data Success")) << device_.log_tail();
    ASSERT_TRUE(s.wait_note("Start advertising ..."));
    if (!c.after_disconnection) ok(c.fault);
    const std::string connected = board("phone connect alice");
    ASSERT_EQ(connected.substr(0, 2), "ok");
    if (c.after_disconnection) {
      ASSERT_TRUE(s.wait_note("Connected to address : " + word_after(connected, "addr=") + " RSSI : -50"));
      ok(c.fault);
      ok("phone disconnect alice");
      ASSERT_TRUE(s.wait_note("Disconnected"));
    }
    ASSERT_TRUE(s.wait_note(c.told)) << mainproc::quoted(s.seen());
    ASSERT_TRUE(s.wait_note(kRed + "BLE iBeacon stopped after a failure" + kReset));
    // The tool shuts the processor down after it said so.
    EXPECT_TRUE(eventually([&] { return board("nwp state?").find("not-started") != std::string::npos; }));
    EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "off");
    EXPECT_EQ(s.leave(), "exit\r\n\r\n917>: ");
    EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLEiBeaconApp", "Worker Stop"));
  }
}

// -------------------------------------------------------------- ble_usart_echo

class UsartEcho : public BleTools {
 protected:
  void enter() {
    EXPECT_EQ(s_.enter("ble_usart_echo", "ble_usart"),
              "ble_usart_echo\r\n\r\n+-----------------------------+\r\n| Welcome to BLE USART shell! |\r\n"
              "+-----------------------------+\r\n\r\nThis application emulates an BLE USART named "
              "\"QZT_Usart_Echo\" with the ability to connect to it.\r\n\r\nble_usart>: ");
    ASSERT_TRUE(s_.wait_note("Start advertising ... Local Name : QZT_Usart_Echo")) << device_.log_tail();
  }
  // The echo service's handles, from what the phone discovers.
  void discover(const std::string& phone) {
    const std::string db = board("phone discover " + phone);
    const std::string service = " service 6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
    size_t at = db.find(service);
    ASSERT_NE(at, std::string::npos) << db;
    h_ = std::stoi(db.substr(at - 6, 6), nullptr, 16);
    char expected[200];
    snprintf(expected, sizeof expected,
             "0x%04X service 6E400001-B5A3-F393-E0A9-E50E24DCCA9E | 0x%04X char 6E400002-B5A3-F393-E0A9-E50E24DCCA9E "
             "props=0x0A | 0x%04X char 6E400003-B5A3-F393-E0A9-E50E24DCCA9E props=0x12 | 0x%04X cccd",
             h_, h_ + 2, h_ + 4, h_ + 5);
    EXPECT_NE(db.find(expected), std::string::npos) << db;
  }
  std::string handle(int offset) { return std::to_string(h_ + offset); }
  std::string hex_handle(int offset) {
    char t[8];
    snprintf(t, sizeof t, "0x%04X", h_ + offset);
    return t;
  }

  Session s_{device_};
  int h_ = 0;
};

TEST_F(UsartEcho, NegotiatesWithAPhoneAndEchoesItsBytesAtTheNegotiatedMtu) {
  bring_up_service();
  ok("phone add bob features=dle,2m");
  enter();
  EXPECT_NE(s_.seen().find(s_.note("Wireless Initialization Success") + s_.note(kVersion) +
                           s_.note("Local device address " + kAddress)),
            std::string::npos);
  EXPECT_EQ(word_after(board("ble adv?"), "data="),
            "020106"
            "0F09" +
                hex("QZT_Usart_Echo"));

  const std::string phone = word_after(board("phone connect bob"), "addr=");
  discover("bob");
  // The initial value, before any write: the text and zeros, 240 bytes.
  EXPECT_EQ(board("phone read bob " + handle(2)), "phone read " + hex("qzt_ble_sampletest") + std::string(444, '0'));

  // The negotiation, reported step by step.
  for (const std::string& line :
       {"Connected, str_remote_address : " + phone, std::string("Feature received is 0x20"),
        std::string("Max_tx_octets: 251\r\nMax_tx_time: 17040\r\nMax_rx_octets: 251\r\nMax_rx_time: 17040"),
        std::string("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"),
        std::string("Connection parameters update completed \r\n Connection interval = 8, Latency = 0, Supervision "
                    "Timeout = 2000"),
        "MTU size received from remote device(" + phone + ") is 240",
        std::string("Buffer configuration done for notify and set_att cmds buf mode = 1 , max buff count =1")}) {
    EXPECT_TRUE(s_.saw(line)) << line << "\n" << mainproc::quoted(s_.seen());
  }
  const std::string calls = board("nwp calls?");
  for (const char* call :
       {"rsi_ble_mtu_exchange_event mtu=240", "rsi_ble_conn_params_update interval=8-8 latency=0 timeout=2000",
        "rsi_ble_set_data_len octets=251 time=17040", "rsi_ble_setphy tx=2 rx=2 coded=0"}) {
    EXPECT_NE(calls.find(call), std::string::npos) << call << ": " << calls;
  }
  EXPECT_NE(board("phone state? bob").find(" mtu=240 "), std::string::npos);

  // Five bytes of text: shown, answered, notified back.
  ok("phone write bob " + handle(2) + " " + hex("hello"));
  EXPECT_EQ(board("phone wait bob"), "phone write ok");
  ASSERT_TRUE(s_.wait_note("Received data: hello"));
  EXPECT_NE(s_.seen().find(s_.note("Received packet type = 2") + s_.note("Received data: hello")), std::string::npos);
  ASSERT_TRUE(eventually([&] { return board("phone inbox? bob") != "phone inbox"; }));
  EXPECT_EQ(board("phone inbox? bob"), "phone inbox notify " + hex_handle(4) + " " + hex("hello"));
  ok("phone inbox-clear bob");

  // As many bytes as the MTU carries (240 - 3), control bytes among them:
  // echoed exactly, shown as dots.
  std::string big;
  for (int i = 0; i < 237; ++i) big += static_cast<char>(i % 5 == 0 ? 0x1B : 'a' + i % 26);
  EXPECT_NE(board("phone write bob " + handle(2) + " " + hex(big + "x")).find("longer than the MTU allows (237)"),
            std::string::npos);
  ok("phone write bob " + handle(2) + " " + hex(big));
  EXPECT_EQ(board("phone wait bob"), "phone write ok");
  std::string shown = big;
  for (char& c : shown) c = c == 0x1B ? '.' : c;
  ASSERT_TRUE(s_.wait_note("Received data: " + shown));
  ASSERT_TRUE(eventually([&] { return board("phone inbox? bob") != "phone inbox"; }));
  EXPECT_EQ(board("phone inbox? bob"), "phone inbox notify " + hex_handle(4) + " " + hex(big));
  ok("phone inbox-clear bob");

  // A write elsewhere (the CCCD) is answered and not echoed.
  ok("phone subscribe bob " + handle(4) + " notify");
  EXPECT_EQ(board("phone wait bob"), "phone write ok");
  EXPECT_EQ(board("phone inbox? bob"), "phone inbox");

  // Disconnected: advertising again; a new connection asks for the MTU and
  // the parameters again.
  ok("phone disconnect bob");
  ASSERT_TRUE(s_.wait_note("Disconnected, str_remote_address : " + phone));
  ASSERT_TRUE(s_.wait_note("Start advertising ... Local Name : QZT_Usart_Echo"));
  ASSERT_EQ(board("phone connect bob").substr(0, 2), "ok");
  ASSERT_TRUE(eventually([&] { return count(board("nwp calls?"), "rsi_ble_set_wo_resp_notify_buf_info") == 2; }));
  EXPECT_EQ(count(board("nwp calls?"), "rsi_ble_mtu_exchange_event mtu=240"), 2u);
  EXPECT_EQ(count(board("nwp calls?"), "rsi_ble_conn_params_update interval=8-8"), 2u);

  EXPECT_EQ(s_.leave(), "exit\r\n\r\n917>: ");
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLE_USART_Echo_App", "Worker Stop"));
  expect_service_back();
}

TEST_F(UsartEcho, APhoneWithOnlyTheFastPhyAndRefusedRequests) {
  ok("phone add carol features=2m mtu=100");
  enter();
  // A refused PHY is reported and the echo goes on.
  ok("nwp fail rsi_ble_setphy 0x4E0C");
  const std::string phone = word_after(board("phone connect carol"), "addr=");
  ASSERT_TRUE(s_.saw(kRed + "Failed to set phy, error code : 0x00004e0c" + kReset)) << mainproc::quoted(s_.seen());
  ASSERT_TRUE(s_.saw("MTU size received from remote device(" + phone + ") is 100"));
  EXPECT_TRUE(s_.saw("Feature received is 0x0"));
  EXPECT_EQ(board("nwp calls?").find("rsi_ble_set_data_len"), std::string::npos);
  discover("carol");
  ok("phone write carol " + handle(2) + " " + hex("ping"));
  EXPECT_EQ(board("phone wait carol"), "phone write ok");
  ASSERT_TRUE(eventually([&] { return board("phone inbox? carol") != "phone inbox"; }));
  EXPECT_EQ(board("phone inbox? carol"), "phone inbox notify " + hex_handle(4) + " " + hex("ping"));

  // A data length the phone refuses is asked for three times, not for ever.
  ok("phone disconnect carol");
  ok("phone set carol features=dle");
  ok("nwp fail rsi_ble_set_data_len 0x4E1A 10");
  ASSERT_TRUE(s_.wait_note("Start advertising ... Local Name : QZT_Usart_Echo"));
  ASSERT_EQ(board("phone connect carol").substr(0, 2), "ok");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s_.wait_note(kRed + "Failed to set data length, error code : 0x00004e1a" + kReset)) << i;
  }
  EXPECT_EQ(s_.leave(), "exit\r\n\r\n917>: ");
  EXPECT_EQ(count(board("nwp calls?"), "rsi_ble_set_data_len"), 3u);
  EXPECT_EQ(count(s_.seen(), "Failed to set data length"), 3u);
}

// Connection parameters that cannot be requested stop the echo: told in
// red, the processor shut down, nothing echoed, and exit still leaves.
TEST_F(UsartEcho, RefusedConnectionParametersStopTheTool) {
  ok("phone add dave");
  enter();
  ok("nwp fail rsi_ble_conn_params_update 0x4E12");
  ASSERT_EQ(board("phone connect dave").substr(0, 2), "ok");
  ASSERT_TRUE(s_.wait_note(kRed + "Failed to update connection parameters, error code : 0x00004e12" + kReset))
      << mainproc::quoted(s_.seen());
  ASSERT_TRUE(s_.wait_note(kRed + "BLE USART echo stopped after a failure" + kReset));
  // The tool shuts the processor down after it said so.
  EXPECT_TRUE(eventually([&] { return board("nwp state?").find("not-started") != std::string::npos; }));
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "off");
  EXPECT_EQ(s_.leave(), "exit\r\n\r\n917>: ");
  EXPECT_TRUE(wait_for_line(device_.link().log(), 'D', "BLE_USART_Echo_App", "Worker Stop"));
}

// The Wi-Fi radio tools reboot the processor too: the BLE service stands back
// while they run and advertises again after them.
TEST_F(BleTools, AfterAWifiRadioToolTheServiceAdvertisesAgain) {
  bring_up_service();
  for (const char* tool : {"wifi_rf_test", "wifi_calibration"}) {
    SCOPED_TRACE(tool);
    device_.enter(tool, tool);
    EXPECT_FALSE(ble_->call(ble::SystemCommand::Enable, {}, kWait)->result) << "refused while the tool has it";
    device_.leave();
    expect_service_back();
  }
}

}  // namespace
}  // namespace e2e
