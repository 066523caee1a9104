// The Wi-Fi service under network-processor faults: every call it makes on
// the main processor's behalf fails once in turn, in a seeded order. Each
// time the request (or link report) is answered with a failure, the device
// runs on, and the same request works again once the fault is gone, without
// a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "e2e_support.h"
#include "mainproc/wifi.h"

using namespace e2e;
using mainproc::ChannelId;
using mainproc::Link;
using mainproc::WifiControl;
using mainproc::WifiSecurity;

namespace {

constexpr uint8_t kWifiOk = 0, kWifiError = 1, kWifiConnected = 1;

enum class Kind { Init, Scan, Connect, Disconnect, Report };

struct Case {
  const char* call;
  int count;  // the calls a request makes: a Connect tries three times
  Kind kind;
};

constexpr Case kCases[] = {
    {"sl_wifi_get_mac_address", 1, Kind::Init},       {"sl_wifi_start_scan", 1, Kind::Scan},
    {"sl_wifi_scan_result", 1, Kind::Scan},           {"sl_wifi_get_stored_scan_results", 1, Kind::Scan},
    {"sl_net_set_profile", 1, Kind::Connect},         {"sl_net_set_credential", 1, Kind::Connect},
    {"sl_net_get_profile", 3, Kind::Connect},         {"sl_wifi_connect", 3, Kind::Connect},
    {"sl_wifi_disconnect", 1, Kind::Disconnect},      {"sl_wifi_get_wireless_info", 1, Kind::Report},
    {"sl_wifi_get_signal_strength", 1, Kind::Report},
};

uint32_t seed() {
  if (const char* text = std::getenv("WIFI_FAULT_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  return std::random_device{}();
}

class WifiFaults : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.file("script"))
        << "ap add ssid=Home security=wpa2 passphrase=correct_horse bssid=02:10:20:30:40:50 channel=6 rssi=-42\n";
    link_ = Link::spawn(link_options(dir_, {"--board-script", dir_.file("script"), "--exit-on-halt", "42"}));
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
    ASSERT_TRUE(link_->wait_ready(ChannelId::WifiControl, kWait)) << link_->log().tail();
    wifi_ = std::make_unique<WifiControl>(*link_);
    // The service answers requests once its own start is over: a fault set
    // before then would strike the start instead of the request under test.
    ASSERT_EQ(wifi_->init(kWait).status, kWifiOk) << link_->log().tail();
  }
  void board(const std::string& line) { ASSERT_EQ(board_->command(line), "ok") << line; }

  // The status of the request of `kind` (for Report: of the link report that
  // follows an association event).
  uint8_t request(Kind kind, uint8_t wanted) {
    switch (kind) {
      case Kind::Init: return wifi_->init(kWait).status;
      case Kind::Scan: {
        auto scan = wifi_->scan(kWait);
        if (scan.ok() && scan.count != 1) return kWifiError;
        return scan.status;
      }
      case Kind::Connect: return wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status;
      case Kind::Disconnect: return wifi_->disconnect(kWait).status;
      case Kind::Report: {
        while (wifi_->next_report(Millis(0))) {
        }
        if (wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status != kWifiOk) return 0xFF;
        board("wifi event 0x80 0");
        // Reports of before the event may still be on their way: the one
        // wanted comes within a few.
        for (int i = 0; i < 4; ++i) {
          auto r = wifi_->next_report(kWait);
          if (!r) break;
          if (r->status == wanted && r->report.state == kWifiConnected) return r->status;
        }
        return 0xFF;
      }
    }
    return 0xFF;
  }

  TempDir dir_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<BoardClient> board_;
  std::unique_ptr<WifiControl> wifi_;
};

TEST_F(WifiFaults, EveryCallFailedOnceIsAnsweredAndTheServiceWorksOn) {
  const uint32_t s = seed();
  SCOPED_TRACE("seed " + std::to_string(s) + " (WIFI_FAULT_SEED repeats the order)");
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  std::mt19937 random(s);
  std::shuffle(cases.begin(), cases.end(), random);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    board(std::string("nwp fail ") + c.call + " 0x21 " + std::to_string(c.count));
    EXPECT_EQ(request(c.kind, kWifiError), kWifiError) << link_->log().tail();
    ASSERT_TRUE(link_->alive()) << link_->log().tail();
    EXPECT_EQ(request(c.kind, kWifiOk), kWifiOk) << link_->log().tail();
  }
  // And all of it once more, fault-free.
  EXPECT_EQ(wifi_->init(kWait).status, kWifiOk);
  EXPECT_EQ(wifi_->scan(kWait).count, 1);
  EXPECT_EQ(wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status, kWifiOk);
  EXPECT_EQ(wifi_->disconnect(kWait).status, kWifiOk);
  EXPECT_TRUE(link_->alive());
}

}  // namespace
