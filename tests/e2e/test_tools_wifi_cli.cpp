// wifi_cli_test through the shell over the link: usage, the boot modes, the
// scan through the SDK's result callback (capped at 16 networks, failures,
// no answer), and the main processor's Scan and Connect working afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tool_session.h"

namespace e2e {
namespace {

using mainproc::WifiSecurity;

constexpr uint8_t kOk = 0;

const std::string kUsage =
    "Usage:\r\nwifi_cli_test <cmd> <args>\r\nCmd list:\r\n"
    "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", "
    "\"transmit_test-6\"\r\n"
    "\twifi_deinit Deinit Wi-Fi interface\r\n"
    "\twifi_scan Start Wi-Fi scanning\r\n";

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

const std::string kHeading =
    format("\r\n   %s %24s %s%12s %12s %s\r\n", "SSID", "SECURITY", "NETWORK", "BSSID", "CHANNEL", "RSSI");
// A network's row: name, security, type 1, BSSID, channel, signal.
std::string row(const char* ssid, unsigned security, const char* bssid, unsigned channel, unsigned rssi) {
  return format("%-24s %4u,  %4u,   %s, %4u,  -%u\r\n", ssid, security, 1u, bssid, channel, rssi);
}
const std::string kHomeRow = row("Home", 2, "02:10:20:30:40:50", 6, 42);

std::string networks(int extra) {
  std::string script =
      "ap add ssid=Home security=wpa2 passphrase=correct_horse bssid=02:10:20:30:40:50 channel=6 rssi=-42\n";
  for (int i = 0; i < extra; ++i) {
    script += "ap add ssid=Net" + std::to_string(i) + " security=open channel=11 rssi=-70\n";
  }
  return script;
}

std::string oper_mode(ToolDevice& device) {
  const std::string state = device.board().command("nwp state?");
  const size_t at = state.find("oper_mode=");
  return at == std::string::npos ? state : state.substr(at, state.find(' ', at) - at);
}

// After the tool the main processor's Scan is answered and Connect joins.
void expect_networks_and_connect(ToolDevice& device) {
  auto scan = device.wifi().scan(kWait);
  EXPECT_EQ(scan.status, kOk) << device.log_tail();
  EXPECT_GE(scan.networks.size(), 1u);
  auto join = device.wifi().connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait);
  EXPECT_EQ(join.status, kOk) << device.log_tail();
}

TEST(WifiCliTestTool, SubCommandsPrintTheirTexts) {
  ToolDevice device({}, networks(0));
  struct Case {
    std::string line;
    std::string out;
  };
  const Case cases[] = {
      {"wifi_cli_test", kUsage},
      {"wifi_cli_test wifi_start", kUsage},
      {"wifi_cli_test wifi_init 4",
       "Selected Wi-Fi mode is not supported. Try 'help'\r\nFailed to start Wi-Fi interface: 0xb36"},
      {"wifi_cli_test wifi_init 7",
       "Selected Wi-Fi mode is not supported. Try 'help'\r\nFailed to start Wi-Fi interface: 0xb36"},
      // A mistyped mode boots nothing.
      {"wifi_cli_test wifi_init ap",
       "wifi_cli_test wifi_init: illegal option -- ap\r\nusage: wifi_cli_test wifi_init \"ap-1\", \"apsta-2\", "
       "\"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", \"transmit_test-6\""},
      {"wifi_cli_test wifi_scan", "Scanning...\r\n1 scan results:\r\n" + kHeading + kHomeRow + "End\r\n"},
      {"wifi_cli_test wifi_scan now",
       "wifi_cli_test wifi_scan not used arg\r\nScanning...\r\n1 scan results:\r\n" + kHeading + kHomeRow + "End\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(device.system(c.line), c.out) << c.line;
  EXPECT_EQ(oper_mode(device), "oper_mode=0x0");
  expect_networks_and_connect(device);

  EXPECT_EQ(device.system("wifi_cli_test wifi_init"), "Started STA + AP mode");
  EXPECT_EQ(oper_mode(device), "oper_mode=0x9");
  EXPECT_EQ(device.system("wifi_cli_test wifi_init 6"), "Started Transmit Test mode");
  EXPECT_EQ(oper_mode(device), "oper_mode=0x8");
  EXPECT_EQ(device.system("wifi_cli_test wifi_init 0"), "Started client mode");
  // The reboot dropped the service's connection; it joins again on request.
  expect_networks_and_connect(device);

  EXPECT_EQ(device.system("wifi_cli_test wifi_deinit"), "");
  EXPECT_EQ(device.board().command("nwp state?"), "nwp state not-started");
  EXPECT_EQ(device.system("wifi_cli_test wifi_deinit"), "Failed to stop Wi-Fi interface: 0x11");
  EXPECT_EQ(device.system("wifi_cli_test wifi_scan"), "Failed to scan Wi-Fi: 0x11");
  // The service answers, with an error, while the processor is down.
  EXPECT_NE(device.wifi().scan(kWait).status, kOk);
  EXPECT_EQ(device.system("wifi_cli_test wifi_init 1"), "Started AP mode");
}

TEST(WifiCliTestTool, ScanShowsAtMost16NetworksAndItsFailures) {
  ToolDevice device({}, networks(19));
  const std::string out = device.system("wifi_cli_test wifi_scan");
  EXPECT_EQ(out.rfind("Scanning...\r\n16 scan results:\r\n" + kHeading, 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 2 + 16 + 1) << out;
  EXPECT_EQ(out.substr(out.size() - 5), "End\r\n");

  ASSERT_EQ(device.board().command("nwp fail sl_wifi_start_scan 0x10002 1"), "ok");
  EXPECT_EQ(device.system("wifi_cli_test wifi_scan"), "Failed to scan Wi-Fi: 0x10002");
  // The scan's result event reports the failure.
  ASSERT_EQ(device.board().command("nwp fail sl_wifi_scan_result 0x10003 1"), "ok");
  EXPECT_EQ(device.system("wifi_cli_test wifi_scan"),
            "Scanning...\r\n0 scan results:\r\nEnd\r\nFailed to scan Wi-Fi: 0x10003");
  // No answer at all: the scan gives up after 10 s.
  ASSERT_EQ(device.board().command("wifi scan silent 1"), "ok");
  EXPECT_EQ(device.system("wifi_cli_test wifi_scan"), "Scanning...\r\nFailed to scan Wi-Fi: 0x7");
  expect_networks_and_connect(device);
}

// A boot or stop that did not happen (a mode refused, the processor
// refusing) leaves the processor as it was, and the service's link with it.
TEST(WifiCliTestTool, ABootOrStopThatDidNotHappenLeavesTheServiceJoined) {
  ToolDevice device({}, networks(0));
  ASSERT_EQ(device.wifi().connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status, kOk);
  // The next link report whose state is not `skipped` (periodic ones may come between).
  auto state_after = [&](uint8_t skipped) -> int {
    for (int i = 0; i < 4; ++i) {
      auto r = device.wifi().next_report(kWait);
      if (!r) return -1;
      if (r->report.state != skipped) return r->report.state;
    }
    return -1;
  };
  constexpr uint8_t kConnected = 1, kReconnecting = 2;
  struct Case {
    const char* fault;
    const char* line;
    const char* out;
  };
  const Case cases[] = {
      {"", "wifi_cli_test wifi_init 4",
       "Selected Wi-Fi mode is not supported. Try 'help'\r\nFailed to start Wi-Fi interface: 0xb36"},
      {"", "wifi_cli_test wifi_init 7",
       "Selected Wi-Fi mode is not supported. Try 'help'\r\nFailed to start Wi-Fi interface: 0xb36"},
      {"nwp fail sl_wifi_deinit 0x1", "wifi_cli_test wifi_deinit", "Failed to stop Wi-Fi interface: 0x1"},
      {"nwp fail sl_wifi_init 0x21", "wifi_cli_test wifi_init 0", "Failed to start Wi-Fi interface: 0x21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (*c.fault != 0) {
      ASSERT_EQ(device.board().command(c.fault), "ok");
    }
    EXPECT_EQ(device.system(c.line), c.out);
    EXPECT_EQ(device.board().command("nwp state?").rfind("nwp state started", 0), 0u);
    // The service still holds its link: losing it is Reconnecting, its return Connected.
    ASSERT_EQ(device.board().command("wifi event 0x90 1"), "ok");
    EXPECT_EQ(state_after(kConnected), kReconnecting) << device.log_tail();
    ASSERT_EQ(device.board().command("wifi event 0x80 0"), "ok");
    EXPECT_EQ(state_after(kReconnecting), kConnected) << device.log_tail();
    EXPECT_EQ(device.wifi().scan(kWait).status, kOk) << device.log_tail();
  }
  EXPECT_EQ(device.system("wifi_cli_test wifi_deinit"), "");
  EXPECT_EQ(device.board().command("nwp state?"), "nwp state not-started");
}

// The tool takes the processor only between the service's requests: a Scan
// of the main processor's in flight is answered, never lost to the tool's
// callback.
TEST(WifiCliTestTool, AScanOfTheMainProcessorInFlightIsAnswered) {
  ToolDevice device({}, networks(0));
  // That scan's answer never comes: the tool waits until the service gives
  // it up (answering the Scan as failed), then scans.
  ASSERT_EQ(device.board().command("wifi scan silent 1"), "ok");
  device.wifi();
  device.link().send(mainproc::ChannelId::WifiControl, mainproc::wifi_request(1));
  ASSERT_TRUE(
      eventually([&] { return device.board().command("nwp calls?").find("sl_wifi_start_scan") != std::string::npos; }));
  EXPECT_EQ(device.system("wifi_cli_test wifi_scan"),
            "Scanning...\r\n1 scan results:\r\n" + kHeading + kHomeRow + "End\r\n");
  auto answer = device.wifi().next(kWait);
  ASSERT_TRUE(answer) << "the Scan was never answered; " << device.log_tail();
  EXPECT_EQ(answer->type, 1);
  EXPECT_EQ(answer->status, 1);  // Error
  expect_networks_and_connect(device);
}

TEST(WifiCliTestTool, NetworkNamesCannotDriveTheTerminal) {
  ToolDevice device({}, "ap add ssid=\x1b[2JEvil security=open bssid=02:00:00:00:00:09 channel=1 rssi=-60\n");
  const std::string out = device.system("wifi_cli_test wifi_scan");
  EXPECT_NE(out.find(row(".[2JEvil", 0, "02:00:00:00:00:09", 1, 60)), std::string::npos) << mainproc::quoted(out);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace e2e
