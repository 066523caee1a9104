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

#include "air_peer.h"
#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/wifi.h"

using namespace e2e;
using ipv6_frames::link_local;
using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Link;
using mainproc::WifiControl;
using mainproc::WifiSecurity;
using mainproc::WifiStatus;

namespace {

constexpr uint8_t kOk = 0, kError = 1, kNotFound = 6, kAuthFailed = 7;
constexpr uint8_t kConnected = 1, kReconnecting = 2;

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

TEST_F(Wifi, EveryScanIsAnsweredOnceAlsoBackToBack) {
  start(kNetworks);
  // The first scan runs until the board ends it; the second Scan comes
  // meanwhile, waits for the first one's answer, then has a scan of its own.
  board("wifi scan hold 1");
  link_->send(ChannelId::WifiControl, mainproc::wifi_request(1));
  auto first = wait_for_line(link_->log(), 'D', "Wifi", "Scan");
  ASSERT_TRUE(first);
  link_->send(ChannelId::WifiControl, mainproc::wifi_request(1));
  ASSERT_TRUE(wait_for_line(link_->log(), 'D', "Wifi", "Scan", kWait, *first + 1));
  board("wifi scan end");
  for (int i = 0; i < 2; ++i) {
    auto scan = wifi_->next(kWait);
    ASSERT_TRUE(scan) << "Scan " << i << " not answered; log:\n" << link_->log().tail();
    EXPECT_EQ(scan->type, 1);
    EXPECT_EQ(scan->status, kOk);
    EXPECT_EQ(scan->count, 3);
  }
  EXPECT_EQ(link_->log().text().find("Unexpected scan response"), std::string::npos) << link_->log().tail();
  EXPECT_EQ(wifi_->scan(kWait).count, 3);

  // A scan whose answer never comes is answered as failed in the end, and the
  // Scan held behind it is served.
  board("wifi scan silent 1");
  link_->send(ChannelId::WifiControl, mainproc::wifi_request(1));
  link_->send(ChannelId::WifiControl, mainproc::wifi_request(1));
  for (uint8_t status : {kError, kOk}) {
    auto scan = wifi_->next(kWait);
    ASSERT_TRUE(scan) << "Scan not answered; log:\n" << link_->log().tail();
    EXPECT_EQ(scan->type, 1);
    EXPECT_EQ(scan->status, status);
  }
}

// A Connect leaves the network the radio was on: when it fails, the state
// follows the radio instead of staying on the old link.
TEST_F(Wifi, AFailedConnectLeavesTheServiceDisconnected) {
  start(kNetworks);
  // Answers and reports in the order they come, up to the answer of `type`.
  auto until_answer = [&](uint8_t type) {
    for (;;) {
      auto next = wifi_->next(kWait);
      if (!next) throw std::runtime_error("no answer; log:\n" + link_->log().tail());
      if (next->type == type) return *next;
    }
  };
  // From Connected: the radio's leaving is reported with the state that follows it.
  join_home();
  link_->send(ChannelId::WifiControl, mainproc::wifi_connect_request("Nowhere", "whatever_1", WifiSecurity::Wpa2));
  EXPECT_EQ(until_answer(2).status, kNotFound);
  auto left = wifi_->next(kWait);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->type, 4);
  EXPECT_EQ(left->report.state, 0) << "still Connected after the radio left";
  EXPECT_EQ(board_->command("wifi link?"), "wifi link none");

  // From Reconnecting: the radio stops waiting for the lost network.
  join_home();
  board("ap remove ssid=Home");
  EXPECT_EQ(report().report.state, kReconnecting);
  EXPECT_EQ(wifi_->connect("Nowhere", "whatever_1", WifiSecurity::Wpa2, kWait).status, kNotFound);
  board("wifi event 0x90 1");
  EXPECT_EQ(report().report.state, 0) << "still Reconnecting after the radio gave the network up";
  // The network back does not join by itself; a Connect does.
  board("ap add ssid=Home security=wpa2 passphrase=correct_horse bssid=02:10:20:30:40:50 channel=6 rssi=-42");
  join_home();
}

TEST_F(Wifi, AFourthRequestDuringAConnectIsRefusedAtOnce) {
  start(kNetworks);
  // A join that keeps failing keeps the service busy for its retries.
  board("nwp fail sl_wifi_connect 0x10003 3");
  link_->send(ChannelId::WifiControl, mainproc::wifi_connect_request("Home", "correct_horse", WifiSecurity::Wpa2));
  // The service is busy once the join is under way; the requests that follow
  // find it so however quickly they arrive.
  ASSERT_TRUE(eventually([&] { return board_->command("nwp calls?").find("sl_wifi_connect") != std::string::npos; }));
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
  ASSERT_TRUE(eventually([&] { return board_->command("wifi peer?") == "wifi peer yes"; }));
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

TEST_F(Wifi, TheDeviceIsAnIpv6NodeOnTheJoinedNetwork) {
  start(kNetworks);
  AirPeer air(dir_.file("air"));
  ASSERT_TRUE(eventually([&] { return board_->command("wifi peer?") == "wifi peer yes"; }));
  auto init = wifi_->init(kWait);
  const std::array<uint8_t, 6> device = init.hw_address;
  const Ip6 device_ip = link_local(device);
  join_home();

  // Duplicate detection of the link-local address (a solicitation from the
  // unspecified address for it) and the multicast listener report.
  bool dad = false, mld = false;
  air.recv([&](const Bytes& f) {
    dad =
        dad || (icmp6_type(f) == 135 && std::all_of(f.begin() + 22, f.begin() + 38, [](uint8_t b) { return b == 0; }) &&
                std::equal(device_ip.begin(), device_ip.end(), f.begin() + 62));
    mld = mld || icmp6_type(f) == 131 || icmp6_type(f) == 143;
    return dad && mld;
  });
  EXPECT_TRUE(dad) << "no duplicate address detection";
  EXPECT_TRUE(mld) << "no multicast listener report";

  // An echo request to the link-local address is answered; the device asks
  // for the neighbour's address first, which the network answers.
  const Ip6 neighbour_ip = link_local(kNeighbour);
  air.send(ipv6_frames::echo_request(device, kNeighbour, neighbour_ip, device_ip));
  auto reply = air.recv([&](const Bytes& f) {
    if (icmp6_type(f) == 135 && std::equal(neighbour_ip.begin(), neighbour_ip.end(), f.begin() + 62)) {
      air.send(ipv6_frames::advertisement(device, kNeighbour, neighbour_ip, device_ip, neighbour_ip, true));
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

// The device information carries the network processor's own values.
TEST_F(Wifi, DeviceInfoShowsTheNetworkProcessorsVersionAndAddresses) {
  start(kNetworks);
  mainproc::CliClient cli(*link_);
  cli.spawn(kWait);
  const std::string prompt = "\r\n917>: ";
  cli.read_until(prompt, kWait);
  cli.type("device_info\r");
  const std::string out = cli.read_until(prompt, kWait);
  // The board's view: "nwp info firmware=1b.2.2.13.4.5.0 build=259 wifi_mac=... ble_address=..."
  const std::string info = board_->command("nwp info?");
  auto value = [&](const std::string& key) {
    size_t at = info.find(key + "=");
    return info.substr(at + key.size() + 1, info.find(' ', at) - at - key.size() - 1);
  };
  // Both addresses in the same order on both sides (the device in lower case).
  std::string wifi_mac = value("wifi_mac"), ble = value("ble_address");
  for (char& c : wifi_mac) c = static_cast<char>(tolower(c));
  for (char& c : ble) c = static_cast<char>(tolower(c));
  EXPECT_NE(out.find("sl_wifi_mac                   : " + wifi_mac + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sl_ble_mac                    : " + ble + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sl_nwp_firmware               : 1b2.2.13.4.5.0.3\r\n"), std::string::npos) << out;
}

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// `mainproc wifi` with `args`, standard input empty.
ToolRun run_tool(const TempDir& dir, const std::string& args) {
  std::string command = std::string(E2E_MAINPROC) + " wifi --firmware " + firmware_path() + " --timeout 30000 " + args +
                        " </dev/null >" + dir.file("out") + " 2>" + dir.file("err");
  ToolRun run;
  run.status = std::system(command.c_str());
  run.out = file_text(dir.file("out"));
  run.err = file_text(dir.file("err"));
  return run;
}

}  // namespace

TEST(WifiTool, ScansJoinsAndLeavesNetworksGivenOnTheCommandLine) {
  TempDir dir;
  std::ofstream(dir.file("nets")) << "# around the desk\nssid=Cafe security=open rssi=-70\n";
  ToolRun run = run_tool(dir,
                         "--network 'ssid=Home security=wpa2 passphrase=correct_horse channel=6 rssi=-42' "
                         "--networks " +
                             dir.file("nets") + " scan join Home correct_horse watch 1 leave");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2 networks\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Home                             wpa2             -42 dBm\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Cafe                             open             -70 dBm\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("joined Home\nlink Connected bssid="), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rssi=-42 channel=6\nleft\n"), std::string::npos) << run.out;
}

TEST(WifiTool, ErrorsAreOneLineAndAFailingStatus) {
  TempDir dir;
  struct Case {
    std::string args;
    std::string line;
  };
  const Case cases[] = {
      {"--network 'ssid=Home security=wpa2 passphrase=correct_horse' join Home wrong_horse",
       "mainproc: join Home failed: AuthenticationFailed\n"},
      {"join Nowhere", "mainproc: join Nowhere failed: AccessPointNotFound\n"},
      {"fly", "mainproc: unknown command \"fly\"\n"},
      {"--network 'security=open' scan", "mainproc: a network needs ssid=S and security=MODE: \"security=open\"\n"},
      {"--networks " + dir.path() + " scan",
       "mainproc: cannot read the networks file " + dir.path() + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = run_tool(dir, c.args);
    EXPECT_NE(run.status, 0) << c.args;
    ASSERT_GE(run.err.size(), c.line.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - c.line.size()), c.line) << c.args;
  }
}

// A network the board refuses is named as it was given: the --network value,
// or the --networks file and its line; the one line on standard error is
// mainproc's own.
TEST(WifiTool, ANetworkTheBoardRefusesIsNamedAsItWasGiven) {
  TempDir dir;
  std::ofstream(dir.file("nets")) << "# around the desk\n\nssid=Cafe security=open\nssid=Home security=wpa2\n";
  std::ofstream(dir.file("typo")) << "ssid=Cafe security=open\nsecurity=open\n";
  const std::string refused = ": error ap add: a secured network needs passphrase=P\n";
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"--network 'ssid=Home security=wpa2 passphrase=short' scan",
       "mainproc: --network \"ssid=Home security=wpa2 passphrase=short\": error ap add: a WPA passphrase takes 8 to "
       "63 characters\n"},
      {"--network 'ssid=Lab security=open' --networks " + dir.file("nets") + " scan",
       "mainproc: " + dir.file("nets") + ":4" + refused},
      {"--networks " + dir.file("typo") + " scan",
       "mainproc: " + dir.file("typo") + ":2: a network needs ssid=S and security=MODE: \"security=open\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun run = run_tool(dir, c.args);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Wifi, RequestsAtTheEdgesOfTheirFields) {
  const std::string ssid32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  const std::string passphrase63(63, 'p');
  start("ap add ssid=" + ssid32 + " security=wpa2 passphrase=" + passphrase63 + "\n");
  // A Disconnect while disconnected still asks the radio, answers its status
  // and reports nothing.
  EXPECT_EQ(wifi_->disconnect(kWait).status, kOk);
  // 34 characters in the SSID field: the first 32 name the network; all 63
  // characters of the passphrase count.
  auto answer = wifi_->connect(ssid32 + "XY", passphrase63, WifiSecurity::Wpa2, kWait);
  ASSERT_EQ(answer.status, kOk) << link_->log().tail();
  auto r = report();
  EXPECT_EQ(r.report.state, kConnected);
  EXPECT_NE(board_->command("nwp calls?").find("sl_net_set_credential id=1 type=0 length=63"), std::string::npos);
}

// A step of the start that fails (from reset) leaves the service answering
// every request with an error and the device running; Init starts it again.
TEST(WifiStart, ANetworkProcessorThatDoesNotStartLeavesTheServiceAnswering) {
  for (const char* call : {"sl_wifi_init", "sl_wifi_set_advanced_client_configuration", "sl_wifi_get_mac_address"}) {
    SCOPED_TRACE(call);
    TempDir dir;
    std::ofstream(dir.file("script")) << kNetworks << "nwp fail " << call << " 0x21\n";
    auto link = Link::spawn(link_options(dir, {"--board-script", dir.file("script"), "--exit-on-halt", "42"}));
    ASSERT_TRUE(wait_for_line(link->log(), 'E', "Wifi", "Failed to initialise Wifi: 21"));
    // Record "wifi" exists all the same: the NVM store opens.
    EXPECT_TRUE(wait_for_line(link->log(), 'I', "Nvm", "Init OK"));
    // The requests go once the service's channel is open.
    ASSERT_TRUE(link->wait_ready(ChannelId::WifiControl, kWait));
    WifiControl wifi(*link);
    EXPECT_EQ(wifi.scan(kWait).status, kError);
    EXPECT_EQ(wifi.connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status, kError);
    EXPECT_EQ(wifi.disconnect(kWait).status, kError);
    ASSERT_TRUE(link->alive()) << link->log().tail();
    // The fault was for one call: Init starts the service, which then works.
    auto init = wifi.init(kWait);
    EXPECT_EQ(init.status, kOk) << link->log().tail();
    EXPECT_EQ(wifi.scan(kWait).count, 3);
    EXPECT_EQ(wifi.connect("Home", "correct_horse", WifiSecurity::Wpa2, kWait).status, kOk);
    EXPECT_EQ(wifi.disconnect(kWait).status, kOk);
    EXPECT_TRUE(link->alive());
  }
}

// Requests that break the main processor's contract stop the device.
TEST(WifiStart, ContractViolationsStopTheDevice) {
  struct Case {
    Bytes request;
    const char* crash;
  };
  Bytes short_request = mainproc::wifi_request(0);
  short_request.pop_back();
  const Case cases[] = {
      {mainproc::wifi_request(4), "vexu_check failed"},  // BackendInfo is never a request
      {short_request, "vexu_assert failed"},
      {mainproc::wifi_connect_request("Home", "", 8), "Invalid WifiSecurityMode value"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto link = Link::spawn(link_options(dir, {"--exit-on-halt", "42"}));
    ASSERT_TRUE(link->wait_ready(ChannelId::WifiControl, kWait));
    link->send(ChannelId::WifiControl, c.request);
    auto status = link->wait_exit(kWait);
    ASSERT_TRUE(status) << c.crash;
    EXPECT_EQ(status->code(), 42) << c.crash;
    link->log().finish();  // the crash report may still be in the pipe
    EXPECT_NE(link->log().text().find(c.crash), std::string::npos) << link->log().tail();
  }
}
