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

// Waits (wall time) until `pred` holds.
template <typename Pred>
bool eventually_ok(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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
    auto answer = wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait);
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

TEST_F(Wifi, ConnectReportsTheLinkAtOnceAndEvery15Seconds) {
  start(kNetworks);
  auto answer = wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait);
  ASSERT_EQ(answer.status, kOk) << link_->log().tail();
  auto first = report();
  auto at_first = std::chrono::steady_clock::now();
  EXPECT_EQ(first.status, kOk);
  EXPECT_EQ(first.report.state, kConnected);
  EXPECT_EQ(mainproc::mac_text(first.report.bssid), "02:10:20:30:40:50");
  EXPECT_EQ(first.report.rssi, -42);
  EXPECT_EQ(first.report.channel, 6);
  auto second = report();
  EXPECT_EQ(second.report.state, kConnected);
  EXPECT_GE(std::chrono::steady_clock::now() - at_first, std::chrono::seconds(14));
  EXPECT_NE(board_->command("wifi link?").find("wifi link joined ssid=Home"), std::string::npos);

  // Link information that cannot be read: the state, the mapped status and no link fields.
  board("nwp fail sl_wifi_get_signal_strength 0x21");
  auto failed = report();
  EXPECT_EQ(failed.report.state, kConnected);
  EXPECT_EQ(failed.status, kError);
  EXPECT_EQ(failed.report.rssi, 0);
  EXPECT_EQ(failed.report.channel, 0);

  // The passphrase appears nowhere: not in the log, not in the processor's call log.
  EXPECT_EQ(link_->log().text().find("correct_horse"), std::string::npos);
  EXPECT_EQ(board_->command("nwp calls?").find("correct_horse"), std::string::npos);
}

TEST_F(Wifi, ConnectFailuresAreMapped) {
  start(kNetworks);
  struct Case {
    const char* ssid;
    const char* passphrase;
    WifiSecurity security;
    uint8_t status;
  };
  const Case cases[] = {
      {"Home", "wrong_horse", WifiSecurity::Wpa2, kAuthFailed},
      {"Home", "", WifiSecurity::Open, kAuthFailed},  // an open join of a secured network
      {"Nowhere", "whatever_1", WifiSecurity::Wpa2, kNotFound},
      {"Office", "whatever_1", WifiSecurity::Wpa2, kAuthFailed},  // enterprise only
      // A security the device cannot use: refused, never joined as an open network.
      {"Cafe", "", WifiSecurity::Unsupported, kError},
  };
  for (const Case& c : cases) {
    auto answer = wifi_->connect(c.ssid, c.passphrase, c.security, kWait);
    EXPECT_EQ(answer.status, c.status) << c.ssid << " " << c.passphrase;
  }
  EXPECT_EQ(board_->command("wifi link?"), "wifi link none");
  // Three tries for each failing join that reached the radio.
  std::string calls = board_->command("nwp calls?");
  size_t joins = 0;
  for (size_t at = 0; (at = calls.find("sl_wifi_connect ", at)) != std::string::npos; ++at) ++joins;
  EXPECT_EQ(joins, 12u) << calls;
}

TEST_F(Wifi, LosingTheNetworkReconnectsByItself) {
  start(kNetworks);
  join_home();
  // An injected disassociation, then the association that ends it.
  board("wifi event 0x90 1");
  auto lost = report();
  EXPECT_EQ(lost.report.state, kReconnecting);
  EXPECT_EQ(lost.report.rssi, 0);
  board("wifi event 0x80 0");
  EXPECT_EQ(report().report.state, kConnected);

  // The air itself: the network goes away and comes back.
  board("ap remove ssid=Home");
  EXPECT_EQ(report().report.state, kReconnecting);
  EXPECT_NE(board_->command("wifi link?").find("wifi link lost"), std::string::npos);
  board("ap add ssid=Home security=wpa2 passphrase=correct_horse bssid=02:10:20:30:40:50 channel=6 rssi=-42");
  auto back = report();
  EXPECT_EQ(back.report.state, kConnected);
  EXPECT_EQ(back.report.channel, 6);

  auto left = wifi_->disconnect(kWait);
  EXPECT_EQ(left.status, kOk);
  EXPECT_EQ(report().report.state, 0);  // Disconnected
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "Wifi", "Deassociation by user request while disconnected"));
}

TEST_F(Wifi, AFourthRequestDuringAConnectIsRefusedAtOnce) {
  start(kNetworks);
  // A join that keeps failing keeps the service busy for its retries.
  board("nwp fail sl_wifi_connect 0x10003 3");
  link_->send(ChannelId::WifiControl, mainproc::wifi_connect_request("Home", "correct_horse", WifiSecurity::Wpa2));
  for (int i = 0; i < 4; ++i) link_->send(ChannelId::WifiControl, mainproc::wifi_request(0));
  auto refused = wifi_->next(kWait);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 0);
  EXPECT_EQ(refused->status, kError);
  auto connect = wifi_->next(kWait);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->type, 2);
  EXPECT_EQ(connect->status, kNotFound);
  for (int i = 0; i < 3; ++i) {
    auto init = wifi_->next(kWait);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->type, 0);
    EXPECT_EQ(init->status, kOk);
  }
  EXPECT_TRUE(link_->alive());
  EXPECT_EQ(wifi_->connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status, kOk);
}

TEST_F(Wifi, FramesBetweenTheMainProcessorAndTheAir) {
  start(kNetworks);
  AirPeer air(dir_.file("air"));
  ASSERT_TRUE(eventually_ok([&] { return board_->command("wifi peer?") == "wifi peer yes"; }));
  join_home();
  auto init = wifi_->init(kWait);
  std::array<uint8_t, 6> device = init.hw_address;

  // To the air unchanged, whatever the EtherType.
  for (uint16_t type : {0x0806, 0x86DD, 0x88B5}) {
    Bytes frame = ethernet(kNeighbour, device, type, 98);
    mainproc::wifi_data_send(*link_, frame);
    auto seen = air.recv([&](const Bytes& f) { return f == frame; });
    EXPECT_TRUE(seen) << "EtherType " << type;
  }

  // From the air: a short frame padded with zeros to 60 bytes.
  Bytes arp = ethernet(kBroadcast, kNeighbour, 0x0806, 42);
  air.send(arp);
  auto got = mainproc::wifi_data_recv(*link_, kWait);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 60u);
  EXPECT_TRUE(std::equal(arp.begin(), arp.end(), got->begin()));
  EXPECT_TRUE(std::all_of(got->begin() + 42, got->end(), [](uint8_t b) { return b == 0; }));

  // A full-size frame in two pieces: 1019 bytes, then the rest.
  Bytes big = ethernet(device, kNeighbour, 0x0800, 1514);
  air.send(big);
  auto head = mainproc::wifi_data_recv(*link_, kWait);
  auto tail = mainproc::wifi_data_recv(*link_, kWait);
  ASSERT_TRUE(head && tail);
  EXPECT_EQ(head->size(), 1019u);
  EXPECT_EQ(tail->size(), 495u);
  head->insert(head->end(), tail->begin(), tail->end());
  EXPECT_EQ(*head, big);

  // Frames the radio refuses are counted and logged.
  board("nwp fail sl_wifi_send_raw_data_frame 0x10040");
  mainproc::wifi_data_send(*link_, ethernet(kNeighbour, device, 0x0806, 60));
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "Wifi", "Dropped packet (1 total), reason: 0x10040"));
}

namespace {

using Ip6 = std::array<uint8_t, 16>;

Ip6 link_local(const std::array<uint8_t, 6>& mac) {
  return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

uint16_t icmp6_checksum(const Ip6& src, const Ip6& dst, const Bytes& message) {
  uint32_t sum = 0;
  auto add = [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
  };
  add(src.data(), 16);
  add(dst.data(), 16);
  sum += static_cast<uint32_t>(message.size());
  sum += 58;
  add(message.data(), message.size());
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An Ethernet frame holding an IPv6 packet with the ICMPv6 `message` (its
// checksum filled in).
Bytes icmp6_frame(const std::array<uint8_t, 6>& dst_mac, const std::array<uint8_t, 6>& src_mac, const Ip6& src,
                  const Ip6& dst, Bytes message) {
  uint16_t sum = icmp6_checksum(src, dst, message);
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
  Bytes f = ethernet(dst_mac, src_mac, 0x86DD, 14);
  Bytes ip = {0x60, 0, 0, 0, static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size()), 58, 255};
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), src.begin(), src.end());
  f.insert(f.end(), dst.begin(), dst.end());
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

bool is_ipv6(const Bytes& f) { return f.size() >= 54 && f[12] == 0x86 && f[13] == 0xDD; }
// The ICMPv6 type of a frame (behind a hop-by-hop header too), or -1.
int icmp6_type(const Bytes& f) {
  if (!is_ipv6(f)) return -1;
  if (f[20] == 58) return f[54];
  if (f[20] == 0 && f.size() > 62 && f[54] == 58) return f[62];
  return -1;
}

}  // namespace

TEST_F(Wifi, TheDeviceIsAnIpv6NodeOnTheJoinedNetwork) {
  start(kNetworks);
  AirPeer air(dir_.file("air"));
  ASSERT_TRUE(eventually_ok([&] { return board_->command("wifi peer?") == "wifi peer yes"; }));
  auto init = wifi_->init(kWait);
  const std::array<uint8_t, 6> device = init.hw_address;
  const Ip6 device_ip = link_local(device);
  join_home();

  // Duplicate detection of the link-local address (a solicitation from the
  // unspecified address for it) and the multicast listener report.
  bool dad = false, mld = false;
  air.recv([&](const Bytes& f) {
    dad = dad || (icmp6_type(f) == 135 &&
                  std::all_of(f.begin() + 22, f.begin() + 38, [](uint8_t b) { return b == 0; }) &&
                  std::equal(device_ip.begin(), device_ip.end(), f.begin() + 62));
    mld = mld || icmp6_type(f) == 131 || icmp6_type(f) == 143;
    return dad && mld;
  });
  EXPECT_TRUE(dad) << "no duplicate address detection";
  EXPECT_TRUE(mld) << "no multicast listener report";

  // An echo request to the link-local address is answered; the device asks
  // for the neighbour's address first, which the network answers.
  const Ip6 neighbour_ip = link_local(kNeighbour);
  Bytes echo = {128, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
  air.send(icmp6_frame(device, kNeighbour, neighbour_ip, device_ip, echo));
  auto reply = air.recv([&](const Bytes& f) {
    if (icmp6_type(f) == 135 && std::equal(neighbour_ip.begin(), neighbour_ip.end(), f.begin() + 62)) {
      Bytes advert = {136, 0, 0, 0, 0x60, 0, 0, 0};
      advert.insert(advert.end(), neighbour_ip.begin(), neighbour_ip.end());
      advert.insert(advert.end(), {2, 1});
      advert.insert(advert.end(), kNeighbour.begin(), kNeighbour.end());
      air.send(icmp6_frame(device, kNeighbour, neighbour_ip, device_ip, advert));
      return false;
    }
    return icmp6_type(f) == 129;
  });
  ASSERT_TRUE(reply) << link_->log().tail();
  EXPECT_TRUE(std::equal(kNeighbour.begin(), kNeighbour.end(), reply->begin()));
  EXPECT_EQ(Bytes(reply->end() - 8, reply->end()), Bytes({0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'}));

  // Nothing of that reached the main processor: the next WifiData frame is
  // the ARP frame sent after it.
  Bytes arp = ethernet(kBroadcast, kNeighbour, 0x0806, 60);
  air.send(arp);
  auto got = mainproc::wifi_data_recv(*link_, kWait);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, arp);
}
