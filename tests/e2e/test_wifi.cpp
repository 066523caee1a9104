// The Wi-Fi service seen by a main processor (WifiControl, WifiData) and by
// the network around the device: access points on the board endpoint, an
// air peer on --air.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "mainproc/wifi.h"

using namespace e2e;
using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Link;
using mainproc::WifiControl;
using mainproc::WifiSecurity;
using mainproc::WifiStatus;

namespace {

constexpr uint8_t kOk = 0, kError = 1, kNotFound = 6, kAuthFailed = 7;
constexpr uint8_t kConnected = 1, kReconnecting = 2;

// The network's side of --air: one Ethernet frame a message.
class AirPeer {
 public:
  explicit AirPeer(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    for (;;) {
      fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
      close(fd_);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no air socket at " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~AirPeer() { close(fd_); }
  void send(const Bytes& frame) { ASSERT_EQ(::send(fd_, frame.data(), frame.size(), 0), ssize_t(frame.size())); }
  // The next frame the device sent that `accept` takes.
  template <typename Accept>
  std::optional<Bytes> recv(Accept accept, Millis timeout = kWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      Bytes frame(2048);
      ssize_t n = ::recv(fd_, frame.data(), frame.size(), 0);
      if (n <= 0) return std::nullopt;
      frame.resize(static_cast<size_t>(n));
      if (accept(frame)) return frame;
    }
  }

 private:
  int fd_ = -1;
};

Bytes ethernet(const std::array<uint8_t, 6>& dst, const std::array<uint8_t, 6>& src, uint16_t type, size_t length) {
  Bytes f(length, 0);
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  for (size_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7 + 1);
  return f;
}

constexpr std::array<uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 6> kNeighbour{0x02, 0x33, 0x44, 0x55, 0x66, 0x77};

class Wifi : public testing::Test {
 protected:
  void start(const std::string& script, std::vector<std::string> args = {}) {
    std::string path = dir_.file("networks");
    std::ofstream(path) << script;
    args.insert(args.end(), {"--board-script", path, "--air", "unix:" + dir_.file("air")});
    link_ = Link::spawn(link_options(dir_, std::move(args)));
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
    ASSERT_TRUE(link_->wait_ready(ChannelId::WifiControl, kWait)) << link_->log().tail();
    ASSERT_TRUE(link_->wait_ready(ChannelId::WifiData, kWait)) << link_->log().tail();
    wifi_ = std::make_unique<WifiControl>(*link_);
  }
  void board(const std::string& line) { ASSERT_EQ(board_->command(line), "ok") << line; }
  mainproc::WifiResponse report() {
    auto r = wifi_->next_report(kWait);
    if (!r) throw std::runtime_error("no link report; log:\n" + link_->log().tail());
    return *r;
  }
  // Joins "Home" and takes the report of the association.
  void join_home() {
    auto answer = wifi_->connect("Home", "correct horse", WifiSecurity::Wpa2, kWait);
    ASSERT_EQ(answer.status, kOk) << link_->log().tail();
    auto r = report();
    ASSERT_EQ(r.report.state, kConnected);
  }

  TempDir dir_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<BoardClient> board_;
  std::unique_ptr<WifiControl> wifi_;
};

const char kNetworks[] =
    "ap add ssid=Home security=wpa2 passphrase=correct_horse bssid=02:10:20:30:40:50 channel=6 rssi=-42\n"
    "ap add ssid=Cafe security=open channel=11 rssi=-70\n"
    "ap add ssid=Office security=enterprise channel=1 rssi=-60\n";

}  // namespace

TEST_F(Wifi, InitAnswersTheMacAndScanListsTheNetworks) {
  start(kNetworks);
  auto init = wifi_->init(kWait);
  EXPECT_EQ(init.status, kOk);
  std::string info = board_->command("nwp info?");
  EXPECT_NE(info.find("wifi_mac=" + mainproc::mac_text(init.hw_address)), std::string::npos) << info;

  auto scan = wifi_->scan(kWait);
  ASSERT_EQ(scan.status, kOk);
  ASSERT_EQ(scan.count, 3);
  EXPECT_EQ(scan.networks[0].ssid, "Home");
  EXPECT_EQ(scan.networks[0].security, uint8_t(WifiSecurity::Wpa2));
  EXPECT_EQ(scan.networks[0].rssi, 42);
  EXPECT_EQ(scan.networks[1].ssid, "Cafe");
  EXPECT_EQ(scan.networks[1].security, uint8_t(WifiSecurity::Open));
  EXPECT_EQ(scan.networks[2].security, uint8_t(WifiSecurity::Unsupported));

  // More networks than a response holds: the first 28.
  for (int i = 0; i < 27; ++i) board("ap add ssid=Net" + std::to_string(i) + " security=open");
  scan = wifi_->scan(kWait);
  ASSERT_EQ(scan.status, kOk);
  EXPECT_EQ(scan.count, 28);
  EXPECT_EQ(scan.networks[27].ssid, "Net24");

  EXPECT_EQ(board_->command("nwp fail sl_wifi_scan_result 0x10002"), "ok");
  scan = wifi_->scan(kWait);
  EXPECT_EQ(scan.status, 5);  // ScanNotPossible
  EXPECT_EQ(scan.count, 0);
}
