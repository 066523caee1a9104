// wifi_rf_test through the shell over the link: the guards of its set-up
// commands, transmit tests seen in the processor's call log, receive tests
// with the statistics the processor reports, leaving during a receive test,
// and the main processor's Scan and Connect after the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_session.h"

namespace e2e {
namespace {

const std::string kRfBanner =
    "+---------------------------------+\r\n"
    "| Welcome to Wi-Fi RF test shell! |\r\n"
    "+---------------------------------+\r\n"
    "\r\n"
    "Read the manual: " WIFI_RF_TEST_MANUAL_URL
    "\r\n"
    "\r\nwifi_rf_test>: ";
const std::string kRedraw = "\033[1Gwifi_rf_test>: \033[0K\033[16G";
const std::string kNote =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).\r\n";
const std::string kModes = "available variants:  burst  continuous  cw  cw_low  cw_high\r\n";

std::string red(const std::string& text) { return "\033[31m" + text + "\033[0m\r\n"; }
// A notification as the shell prints it: one tagged line per segment.
std::string rf_notification(const std::vector<std::string>& segments) {
  std::string out = "\033[1G";
  for (const std::string& s : segments) out += "\033[96m[wifi_rf_test]\033[0m " + s + "\033[0m\033[0K\r\n";
  return out;
}
std::string rf_notification(const std::string& text) { return rf_notification(std::vector<std::string>{text}); }

// The segments of one statistics block.
std::vector<std::string> block(int n, int fail, int pass, int rssi) {
  return {"WIFI STATS Recieved packet# " + std::to_string(n) + "Rx Stats", "crc_fail_cnt: " + std::to_string(fail),
          "crc_pass_cnt: " + std::to_string(pass), "rssi: -" + std::to_string(rssi)};
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Notifications that arrive by themselves up to `last`, without the input
// line's redraws between them.
std::string notifications_until(ToolDevice& device, const std::string& last) {
  std::string out = device.wait_for(last + "\033[0m\033[0K\r\n");
  device.wait_for(kRedraw);
  std::string plain;
  for (size_t at = 0;;) {
    size_t redraw = out.find(kRedraw, at);
    plain += out.substr(at, redraw == std::string::npos ? std::string::npos : redraw - at);
    if (redraw == std::string::npos) break;
    at = redraw + kRedraw.size();
  }
  return plain;
}

// The reports of a receive test of `total` blocks as they arrive, up to the
// "Stop Statistics Report": each block in order, where the shell's output fell
// behind the radio (a main processor slow to read the link) a red line
// counting the blocks not shown, and always the last block with the averages.
// Checks that every block is either shown or counted, never lost in silence.
void expect_reports(ToolDevice& device, int total, int fail, int pass, int rssi,
                    const std::vector<std::string>& averages) {
  const std::string got = notifications_until(device, "Stop Statistics Report");
  const std::string not_shown_head = "\033[1G\033[96m[wifi_rf_test]\033[0m \033[31mStatistics of ";
  const std::string not_shown_tail = " reports not shown: the output fell behind\033[0m\033[0m\033[0K\r\n";
  size_t at = 0;
  int next = 1;
  int shown = 0;
  int counted = 0;
  while (at < got.size()) {
    bool matched = false;
    for (int n = next; n < total && !matched; ++n) {
      const std::string b = rf_notification(block(n, fail, pass, rssi));
      if (got.compare(at, b.size(), b) == 0) {
        at += b.size();
        next = n + 1;
        ++shown;
        matched = true;
      }
    }
    if (!matched && got.compare(at, not_shown_head.size(), not_shown_head) == 0) {
      size_t end = got.find(not_shown_tail, at);
      ASSERT_NE(end, std::string::npos) << got;
      counted += std::stoi(got.substr(at + not_shown_head.size(), end - at - not_shown_head.size()));
      at = end + not_shown_tail.size();
      matched = true;
    }
    if (!matched) break;
  }
  EXPECT_EQ(got.substr(at),
            rf_notification(block(total, fail, pass, rssi) + averages) + rf_notification("Stop Statistics Report"))
      << got;
  EXPECT_EQ(shown + counted, total - 1) << got;
}

std::vector<std::string> rf_transmit_calls(ToolDevice& device) {
  const std::string log = device.board().command("nwp calls?");
  std::vector<std::string> out;
  for (size_t at = log.find("sl_si91x_transmit_test"); at != std::string::npos;
       at = log.find("sl_si91x_transmit_test", at + 1)) {
    out.push_back(log.substr(at, log.find(" -> ", at) - at));
  }
  return out;
}

void enter_rf_test(ToolDevice& device) {
  EXPECT_EQ(device.enter("wifi_rf_test", "wifi_rf_test"), "wifi_rf_test\r\n" + kRfBanner);
  EXPECT_EQ(notifications_until(device, "start_app: 1"),
            rf_notification("Wi-Fi initialization successful") + rf_notification("start_app: 1"));
}

const char kSetup[] =
    "ap add ssid=Home security=wpa2 passphrase=correct_horse channel=6 rssi=-42\n"
    "rf stats interval 50\n"
    "rf stats 90 10 40\n";

TEST(WifiRfTestTool, SetUpCommandsAndTransmitTests) {
  ToolDevice device({}, kSetup);
  expect_scan_and_connect(device);
  enter_rf_test(device);
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  struct Case {
    std::string line;
    std::string out;
  };
  const Case cases[] = {
      {"set_channel 14", "Channel set: 2484 MHz\r\n"},
      {"set_channel 0", red("argument out of bounds; expected >= 1, <= 14")},
      {"set_channel", red("expected numeric argument")},
      {"set_channel 6", "Channel set: 2437 MHz\r\n"},
      {"set_power 19", red("argument out of bounds; expected >= 2, <= 18, or 127")},
      {"set_power 128", red("argument out of bounds; expected >= 2, <= 127")},
      {"set_power 1", red("argument out of bounds; expected >= 2, <= 127")},
      {"set_power 127", "Power set to 127\r\n"},
      {"set_power 10", "Power set to 10\r\n"},
      {"set_mode wave", red("unrecognized variant") + kModes},
      {"set_mode", red("expected string argument") + kModes},
      {"set_rate 802.11n", "Rate set\r\n"},
      {"set_rate 7", red("unrecognized variant") +
                         "available variants:  1  2  5.5  11  6  9  12  18  24  36  48  54  MCS0  MCS1  MCS2  MCS3  "
                         "MCS4  MCS5  MCS6  MCS7  MCS7_SG  802.11b_1  802.11b_5.5  802.11g  802.11n\r\n"},
      {"set_mode cw", "Mode set\r\n"},
      {"tx_stop", "Transmit test not started\r\n"},
      {"tx_start", "Transmit test start Success\r\n"},
      {"set_mode burst", red("invalid state 2; expected to be in state 0")},
      {"tx_stop", "Transmit test stop Success\r\n"},
      {"set_mode burst", "Mode set\r\n"},
      {"tx_start", "Transmit test start Success\r\n"},
      {"tx_stop", "Transmit test stop Success\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(device.run(c.line), c.out) << c.line;
  // A wave mode first transmits continuously for a moment; burst starts at once.
  EXPECT_EQ(rf_transmit_calls(device), (std::vector<std::string>{
                                           "sl_si91x_transmit_test_start mode=1 ch=6 pwr=10 rate=256 len=100",
                                           "sl_si91x_transmit_test_stop",
                                           "sl_si91x_transmit_test_start mode=2 ch=6 pwr=10 rate=256 len=100",
                                           "sl_si91x_transmit_test_stop",
                                           "sl_si91x_transmit_test_start mode=0 ch=6 pwr=10 rate=256 len=100",
                                           "sl_si91x_transmit_test_stop",
                                       }));
  // A start that fails keeps the tool transmitting, so that tx_stop stops
  // whatever the radio still sends: here nothing, then the first of two
  // starts (the radio refuses the second, in burst and in a wave mode).
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_transmit_test_start 0x2 1"), "ok");
  EXPECT_EQ(device.run("tx_start"), red("Transmit test start failed 0x2"));
  EXPECT_EQ(device.run("tx_stop"), "Transmit test stop Success\r\n");
  for (const char* mode : {"burst", "cw"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(device.run(std::string("set_mode ") + mode), "Mode set\r\n");
    EXPECT_EQ(device.run("tx_start"), "Transmit test start Success\r\n");
    EXPECT_EQ(device.run("tx_start"), red("Transmit test start failed 0x2"));
    EXPECT_EQ(device.board().command("rf state?").rfind("rf transmitting", 0), 0u);
    EXPECT_EQ(device.run("tx_stop"), "Transmit test stop Success\r\n");
    EXPECT_EQ(device.board().command("rf state?").rfind("rf idle", 0), 0u);
  }
  EXPECT_EQ(device.run("tx_start"), "Transmit test start Success\r\n");
  // Leaving while transmitting stops the transmission and hands the processor back.
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  EXPECT_EQ(device.board().command("rf state?").rfind("rf idle", 0), 0u);
  expect_scan_and_connect(device);
}

TEST(WifiRfTestTool, ReceiveTestsPrintTheReportedStatistics) {
  ToolDevice device({}, kSetup);
  enter_rf_test(device);
  EXPECT_EQ(device.run("rx abc"), red("invalid argument") + kNote);
  EXPECT_EQ(device.run("rx 0"), red("invalid argument") + kNote);
  // Not left in a receive state by a bad argument.
  EXPECT_EQ(device.run("set_mode cw"), "Mode set\r\n");

  EXPECT_EQ(device.run("rx 3"), "Receive Statistics...\r\n" + kNote);
  expect_reports(device, 3, 10, 90, 40,
                 {"CRC Average pass% = 90.000000,         CRC Average fail% = 10.000000",
                  "Total : total_crc_pass 270, total_crc_fail 30"});
  EXPECT_EQ(device.board().command("rf state?").find("reporting=1"), std::string::npos);

  // The default: ten blocks; reports without packets count as 0 %.
  ASSERT_EQ(device.board().command("rf stats 0 0 55"), "ok");
  EXPECT_EQ(device.run("rx"), "Receive Statistics...\r\n" + kNote);
  expect_reports(device, 10, 0, 0, 55,
                 {"CRC Average pass% = 0.000000,         CRC Average fail% = 0.000000",
                  "Total : total_crc_pass 0, total_crc_fail 0"});

  // A test that is still running.
  ASSERT_EQ(device.board().command("rf stats interval 60000"), "ok");
  EXPECT_EQ(device.run("rx 2"), "Receive Statistics...\r\n" + kNote);
  EXPECT_EQ(device.run("rx"), "Receive test already enabled\r\n");
  EXPECT_EQ(device.run("set_power 5"), red("invalid state 1; expected to be in state 0"));
  EXPECT_NE(device.board().command("rf state?").find("reporting=1"), std::string::npos);
  // A transmit test ends it.
  EXPECT_EQ(device.run("tx_start"), "Transmit test start Success\r\n");
  EXPECT_NE(device.board().command("rf state?").find("reporting=0"), std::string::npos);
  // Receiving again stops the transmission first.
  EXPECT_EQ(device.run("rx 2"), "Transmit test stop Success\r\nReceive Statistics...\r\n" + kNote);
  // Leaving during a receive test neither hangs nor leaves the report running.
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  EXPECT_NE(device.board().command("rf state?").find("reporting=0"), std::string::npos);
  EXPECT_EQ(device.system("echo still here"), "still here\r\n");
}

TEST(WifiRfTestTool, AFailedStartLeavesCommandsWithoutState) {
  ToolDevice device({}, kSetup);
  ASSERT_EQ(device.board().command("nwp fail sl_wifi_set_antenna 0x21 1"), "ok");
  EXPECT_EQ(device.enter("wifi_rf_test", "wifi_rf_test"), "wifi_rf_test\r\n" + kRfBanner);
  EXPECT_EQ(notifications_until(device, "\033[31mFailed to start set Antenna: 0x21\033[0m"),
            rf_notification("Wi-Fi initialization successful") +
                rf_notification("\033[31mFailed to start set Antenna: 0x21\033[0m"));
  EXPECT_EQ(device.run("rx"), red("Wi-Fi RF test not started"));
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  expect_scan_and_connect(device);
}

}  // namespace
}  // namespace e2e
