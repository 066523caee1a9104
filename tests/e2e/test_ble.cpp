// The BLE peripheral from the outside: the main processor brings it up on
// channel Ble, simulated phones on the board endpoint see its advertising,
// connect, pair, write, subscribe and come back bonded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <sstream>

#include "e2e_support.h"
#include "mainproc/ble.h"
#include "mainproc/link.h"

namespace e2e {
namespace {

using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Link;
namespace ble = mainproc::ble;
using ble::Frame;
using ble::FrameType;
using ble::Service;
using ble::Source;
using ble::SystemCommand;

constexpr int kHaltCode = 42;

// Handles of the database: the stack's own services take 1 to 9, then the
// five services in index order.
constexpr int kUartRx = 0x1A;
constexpr int kUartTx = 0x1C;
constexpr int kUartCnt = 0x1F;
constexpr int kBatteryLevel = 0x13;
constexpr int kHm10Rx = 0x22;

// "WENDO Bar": flags, appearance 0x0880, company 0xFFFF, service 0x180A, the name.
const std::string kDefaultPayload = "0201060319800803FFFFFF03020A180A0957454E444F20426172";

std::string word_after(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(' ', at) - at);
}

std::string hex(const Bytes& b) {
  std::string out;
  char t[3];
  for (uint8_t v : b) {
    snprintf(t, sizeof t, "%02X", v);
    out += t;
  }
  return out;
}
std::string hex(std::string_view s) { return hex(Bytes(s.begin(), s.end())); }

class Ble : public testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    args.push_back("--exit-on-halt");
    args.push_back(std::to_string(kHaltCode));
    link_ = Link::spawn(link_options(dir_, std::move(args)));
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
    ASSERT_TRUE(link_->wait_ready(ChannelId::Ble, kWait)) << link_->log().tail();
    client_ = std::make_unique<ble::Client>(*link_);
  }
  void stop() {
    client_.reset();
    board_.reset();
    link_->stop();
    link_.reset();
  }
  std::string board(const std::string& line) { return board_->command(line); }
  void ok(const std::string& line) { ASSERT_EQ(board(line).substr(0, 2), "ok") << line << ": " << board(line); }
  Frame call(SystemCommand command, Bytes data = {}) {
    auto reply = client_->call(command, std::move(data), kWait);
    if (!reply) throw std::runtime_error("no reply; log:\n" + link_->log().tail());
    return *reply;
  }
  // The next SetStatus report.
  ble::State next_status() {
    auto f = client_->wait_for(
        [](const Frame& f) {
          return f.is(Source::System, FrameType::Request, static_cast<uint8_t>(SystemCommand::SetStatus));
        },
        kWait);
    if (!f) throw std::runtime_error("no SetStatus; log:\n" + link_->log().tail());
    auto state = ble::parse_state(f->data);
    if (!state) throw std::runtime_error("bad SetStatus payload " + mainproc::hex_string(f->data));
    return *state;
  }
  // The next phone write the device reports (an Update Request).
  Frame next_write() {
    auto f = client_->wait_for(
        [](const Frame& f) {
          return f.is(Source::Service, FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update));
        },
        kWait);
    if (!f) throw std::runtime_error("no Update Request; log:\n" + link_->log().tail());
    return *f;
  }
  // Waits (wall time) until the board's answer to `line` contains `text`.
  std::string eventually(const std::string& line, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      std::string answer = board(line);
      if (answer.find(text) != std::string::npos) return answer;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << line << " never gave " << text << ": " << answer << "\n" << link_->log().tail();
        return answer;
      }
      std::this_thread::sleep_for(Millis(20));
    }
  }
  void connect_and_pair(const std::string& phone) {
    ok("phone connect " + phone);
    ok("phone pair " + phone);
    ble::State s = next_status();
    EXPECT_EQ(s.status, static_cast<uint8_t>(ble::Status::Connected));
    EXPECT_EQ(s.address.size(), 17u);
  }

  void TearDown() override {
    if (link_ != nullptr && getenv("BLE_E2E_LOG") != nullptr) fprintf(stderr, "%s", link_->log().text().c_str());
  }

  TempDir dir_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<BoardClient> board_;
  std::unique_ptr<ble::Client> client_;
};

TEST_F(Ble, BringUpAdvertisesTheDefaultPayloadAndSetDeviceNameChangesIt) {
  start();
  Frame init = call(SystemCommand::Init, {0xAB, 0xCD});
  EXPECT_TRUE(init.result);
  EXPECT_EQ(init.data, (Bytes{0xAB, 0xCD}));  // echoed unchanged
  EXPECT_EQ(ble::parse_state(call(SystemCommand::GetStatus).data)->status, 0u);
  for (uint16_t i = 0; i < ble::kServiceCount; ++i) {
    auto s = static_cast<Service>(i);
    auto reply = client_->init_service(s, ble::default_values(s), kWait);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->result) << i;
    EXPECT_TRUE(reply->data.empty()) << i;
  }
  Frame status = call(SystemCommand::GetStatus);
  ASSERT_EQ(status.data.size(), 19u);
  EXPECT_EQ(status.data, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Frame enable = call(SystemCommand::Enable);
  EXPECT_TRUE(enable.result);
  EXPECT_EQ(enable.data, (Bytes{3}));

  std::string adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "ble adv "), "on") << adv;
  EXPECT_EQ(word_after(adv, "data="), kDefaultPayload);
  EXPECT_EQ(word_after(adv, "type="), "0x80");
  EXPECT_EQ(word_after(adv, "filter="), "0");
  EXPECT_EQ(word_after(adv, "own="), "0");
  EXPECT_EQ(word_after(adv, "interval="), "0x0100-0x0200");
  EXPECT_EQ(word_after(adv, "channels="), "7");
  EXPECT_EQ(word_after(adv, "accept="), "");

  // A second Enable changes nothing: the worker says it skipped the start,
  // and the reply is a success with the status as it was.
  Frame again = call(SystemCommand::Enable);
  EXPECT_TRUE(again.result);
  EXPECT_EQ(again.data, (Bytes{3}));
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "BleWorker", "BLE not in Idle state, skip advertise start"));

  const std::string name = "Kitchen Bar";
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  Frame renamed = call(SystemCommand::SetDeviceName, data);
  EXPECT_TRUE(renamed.result);
  EXPECT_EQ(renamed.data, data);
  adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "data="), "0201060319800803FFFFFF03020A180C09" + hex(name)) << adv;
  EXPECT_EQ(word_after(adv, "name="), hex(name));

  // Longer than 14 characters: 11 and "...".
  const std::string longer = "A rather long device name";
  call(SystemCommand::SetDeviceName, Bytes(longer.begin(), longer.end()));
  adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "data="), "0201060319800803FFFFFF03020A180F09" + hex("A rather lo..."));

  // The phone's view: the database with the UUIDs as their texts.
  ok("phone add alice");
  EXPECT_NE(board("phone scan alice").find("data=020106"), std::string::npos);
  ok("phone connect alice");
  std::string db = board("phone discover alice");
  EXPECT_NE(db.find("0x000A service 180A"), std::string::npos) << db;
  EXPECT_NE(db.find("0x0018 service 6E400001-B5A3-F393-E0A9-E50E24DCCA9E"), std::string::npos) << db;
  EXPECT_NE(db.find("0x001A char 6E400002-B5A3-F393-E0A9-E50E24DCCA9E props=0x08"), std::string::npos) << db;
  EXPECT_NE(db.find("0x001C char 6E400003-B5A3-F393-E0A9-E50E24DCCA9E props=0x22 | 0x001D cccd"), std::string::npos)
      << db;
  EXPECT_NE(db.find("0x0020 service 0000FFE0-0000-1000-8000-00805F9B34FB"), std::string::npos) << db;
  EXPECT_EQ(board("phone read alice 5"), "phone read C000");  // the GAP appearance
  EXPECT_EQ(board("phone read alice 0x0C"), "phone read " + hex("R39-000001"));
  EXPECT_EQ(board("phone read alice 0x13"), "phone read 64");
}

// A phone pairs, writes and subscribes; the main processor answers; the
// bond survives a restart and lets only that phone back in.
TEST_F(Ble, PairedPhoneWritesAndSubscribesAndComesBackBondedAfterARestart) {
  TempDir state;
  start({"--state", state.path()});
  EXPECT_EQ(client_->bring_up(kWait).data, (Bytes{3}));
  ok("phone add alice rpa");
  ok("phone add eve");
  const std::string connected = board("phone connect alice");
  ASSERT_EQ(connected.substr(0, 2), "ok") << connected;
  const std::string air = word_after(connected, "addr=");
  ok("phone pair alice");
  ble::State s = next_status();
  EXPECT_EQ(s.status, static_cast<uint8_t>(ble::Status::Connected));
  EXPECT_EQ(s.address, air);
  // Enable while a phone is connected leaves it so.
  Frame enable = call(SystemCommand::Enable);
  EXPECT_TRUE(enable.result);
  EXPECT_EQ(enable.data, (Bytes{static_cast<uint8_t>(ble::Status::Connected)}));
  const std::string identity = word_after(board("phone state? alice"), "identity=");
  // The bond's summary, addresses most significant byte first, no key material.
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleSecurity",
                            "Privacy:\r\nDev addr type: 01\r\nDev addr: " + air +
                                "\r\nIdentity addr type: 00\r\nIdentity addr: " + identity));
  const std::string paired = board("phone state? alice");
  EXPECT_EQ(word_after(paired, "encrypted="), "yes") << paired;
  EXPECT_EQ(word_after(paired, "bonded="), "yes") << paired;

  // A write reaches the main processor; the phone's write completes only
  // once the main processor has answered.
  ok("phone write alice " + std::to_string(kUartRx) + " 6869");
  Frame write = next_write();
  EXPECT_EQ(write.service_index, static_cast<uint16_t>(Service::NordicUart));
  EXPECT_EQ(write.data, (Bytes{1, 0, 2, 0x68, 0x69}));
  EXPECT_NE(board("phone state? alice").find("write=pending"), std::string::npos);
  client_->confirm_write(write);
  EXPECT_EQ(board("phone wait alice"), "phone write ok");

  // Values the phone cannot store are refused with an ATT error, and nothing
  // reaches the main processor.
  ok("phone write alice " + std::to_string(kUartCnt) + " 0102030405");
  EXPECT_EQ(board("phone wait alice"), "phone write error 0x0D");
  ok("phone write alice " + std::to_string(kUartCnt) + " -");
  EXPECT_EQ(board("phone wait alice"), "phone write error 0x0D");
  ok("phone write alice " + std::to_string(kUartTx) + " 01");  // no write property: the stack refuses it
  EXPECT_EQ(board("phone wait alice"), "phone write error 0x03");

  // Indications, each confirmed, in chunks of the MTU.
  ok("phone subscribe alice " + std::to_string(kUartTx) + " indicate");
  EXPECT_EQ(board("phone wait alice"), "phone write ok");
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "BleWorker", "Subscribed!"));
  auto reply = client_->update(Service::NordicUart, {{1, Bytes{'h', 'e', 'l', 'l', 'o'}}}, kWait);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->result);
  EXPECT_EQ(board("phone inbox? alice"), "phone inbox indicate 0x001C 68656C6C6F");
  ok("phone inbox-clear alice");
  ok("phone mtu alice 100");
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleWorker", "Max payload size: 97"));
  Bytes big(237);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(client_->update(Service::NordicUart, {{1, big}}, kWait));
  std::string inbox = board("phone inbox? alice");
  EXPECT_EQ(inbox, "phone inbox indicate 0x001C " + hex(Bytes(big.begin(), big.begin() + 97)) + " | indicate 0x001C " +
                       hex(Bytes(big.begin() + 97, big.begin() + 194)) + " | indicate 0x001C " +
                       hex(Bytes(big.begin() + 194, big.end())));
  ok("phone inbox-clear alice");

  // Notifications of a subscribed characteristic; none of another.
  ok("phone subscribe alice " + std::to_string(kBatteryLevel) + " notify");
  EXPECT_EQ(board("phone wait alice"), "phone write ok");
  ASSERT_TRUE(client_->update(Service::Battery, {{0, Bytes{55}}, {1, Bytes{1, 2, 3}}}, kWait));
  EXPECT_EQ(board("phone inbox? alice"), "phone inbox notify 0x0013 37");
  EXPECT_EQ(board("phone read alice 0x16"), "phone read 010203");

  // Disconnected: advertising again, only to the bonded phone.
  ok("phone disconnect alice");
  s = next_status();
  EXPECT_EQ(s.status, static_cast<uint8_t>(ble::Status::Connectable));
  EXPECT_EQ(s.address, "");
  std::string adv = eventually("ble adv?", "ble adv on");
  EXPECT_EQ(word_after(adv, "filter="), "3");
  EXPECT_EQ(word_after(adv, "own="), "3");
  EXPECT_EQ(word_after(adv, "accept="), identity + "/0");
  EXPECT_EQ(word_after(adv, "resolving="), "1");
  // The device now advertises with a private address the bonded phone resolves.
  EXPECT_NE(board("phone scan alice").find(" random bonded=yes"), std::string::npos);
  EXPECT_NE(board("phone scan eve").find(" random bonded=no"), std::string::npos);
  stop();

  // The same device again: the bond was kept.
  start({"--state", state.path()});
  EXPECT_EQ(client_->bring_up(kWait).data, (Bytes{4}));
  adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "filter="), "3") << adv;
  EXPECT_EQ(word_after(adv, "accept="), identity + "/0");
  EXPECT_EQ(board("phone connect eve"), "error refused by the accept list");
  std::string back = board("phone connect alice");
  EXPECT_NE(back.find("resolved=yes"), std::string::npos) << back;
  EXPECT_NE(word_after(back, "addr="), air);  // a fresh private address
  s = next_status();
  EXPECT_EQ(s.status, static_cast<uint8_t>(ble::Status::Connected));
  EXPECT_EQ(s.address, identity);
  EXPECT_NE(eventually("phone state? alice", "encrypted=yes").find("security=encrypted"), std::string::npos);
  ok("phone disconnect alice");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
  // A new name does not open the advertising to other phones.
  EXPECT_TRUE(call(SystemCommand::SetDeviceName, Bytes{'N', 'e', 'w', 0}).result);
  adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "filter="), "3") << adv;
  EXPECT_EQ(word_after(adv, "data="), "0201060319800803FFFFFF03020A180409" + hex("New"));

  // Forgotten: open advertising, any phone may connect.
  EXPECT_TRUE(call(SystemCommand::ForgetPairing).result);
  adv = board("ble adv?");
  EXPECT_EQ(word_after(adv, "filter="), "0") << adv;
  EXPECT_EQ(word_after(adv, "accept="), "");
  EXPECT_EQ(word_after(adv, "resolving="), "0");
  EXPECT_EQ(board("phone connect eve").substr(0, 2), "ok");
  // Not reported, but what GetStatus says: advertising without a bond.
  EXPECT_EQ(ble::parse_state(call(SystemCommand::GetStatus).data)->status,
            static_cast<uint8_t>(ble::Status::Advertising));
  EXPECT_TRUE(link_->alive());
}

// A bonded phone whose keys the device no longer holds cannot encrypt.
TEST_F(Ble, AForgottenBondDoesNotLetThePhoneEncrypt) {
  start();
  client_->bring_up(kWait);
  ok("phone add bob");
  connect_and_pair("bob");
  ok("phone disconnect bob");
  next_status();
  EXPECT_TRUE(call(SystemCommand::ForgetPairing).result);
  ok("phone connect bob");
  // The phone asks for encryption with its old key; the device has none.
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleWorker", "Not paired device"));
  EXPECT_NE(eventually("phone state? bob", "connected=no").find("security=failed"), std::string::npos);
}

// Disable while connected ends the connection and forgets it; advertising
// that cannot start is reported as a failed Enable.
TEST_F(Ble, DisableWhileConnectedAndAFailedEnable) {
  start();
  client_->bring_up(kWait);
  ok("phone add carol");
  connect_and_pair("carol");
  Frame disable = call(SystemCommand::Disable);
  EXPECT_TRUE(disable.result);
  EXPECT_TRUE(disable.data.empty());
  EXPECT_EQ(call(SystemCommand::GetStatus).data, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(board("phone state? carol").find("connected=no"), std::string::npos);
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "off");

  ok("nwp fail rsi_ble_start_advertising_with_values 0x4E0D 1");
  Frame failed = call(SystemCommand::Enable);
  EXPECT_FALSE(failed.result);
  EXPECT_EQ(failed.data, (Bytes{2}));
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "BleWorker", "Failed to start advertising, error code : 0x00004e0d"));
  call(SystemCommand::Disable);
  Frame enabled = call(SystemCommand::Enable);
  EXPECT_TRUE(enabled.result);
  EXPECT_EQ(enabled.data, (Bytes{4}));  // carol's bond is still there
  ok("phone connect carol");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connected));
}

// Commands before Init are refused, not run on a worker that is not there.
TEST_F(Ble, SystemCommandsBeforeInitAreRefused) {
  start();
  for (auto c : {SystemCommand::Enable, SystemCommand::Disable, SystemCommand::ForgetPairing}) {
    EXPECT_FALSE(call(c).result) << static_cast<int>(c);
  }
  auto reply = client_->init_service(Service::Battery, ble::default_values(Service::Battery), kWait);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->result);
  EXPECT_EQ(std::string(reply->data.begin(), reply->data.end()), "Failed to register service");
  EXPECT_TRUE(call(SystemCommand::Init).result);
  reply = client_->init_service(Service::DeviceInfo, ble::default_values(Service::DeviceInfo), kWait);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->result);
  EXPECT_TRUE(reply->data.empty());  // the earlier error is not repeated
  EXPECT_TRUE(link_->alive());
}

// Whatever a phone sends, the device stays up and the channel keeps working.
TEST_F(Ble, RandomPhoneTrafficLeavesTheDeviceUp) {
  start();
  client_->bring_up(kWait);
  std::atomic<bool> done{false};
  std::atomic<int> confirmed{0};
  // The main processor answers every write the device reports.
  std::thread host([&] {
    while (!done) {
      auto f = client_->recv(Millis(50));
      if (f && f->is(Source::Service, FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update))) {
        client_->confirm_write(*f);
        ++confirmed;
      }
    }
  });
  ok("phone add mallory");
  std::mt19937 rng(1234);
  auto random_hex = [&](size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return n == 0 ? std::string("-") : hex(b);
  };
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(eventually("phone connect mallory", "ok").substr(0, 2), "ok");
    ok("phone mtu mallory 247");
    // Every handle of the database and a few past it, with random values.
    for (int handle = 0; handle <= 0x30; ++handle) {
      ok("phone write mallory " + std::to_string(handle) + " " + random_hex(rng() % 12));
      std::string w = board("phone wait mallory");
      EXPECT_EQ(w.substr(0, 11), "phone write") << w;
    }
    // Oversized values to the writable characteristics.
    for (int handle : {kUartRx, kUartCnt, kHm10Rx}) {
      ok("phone write mallory " + std::to_string(handle) + " " + random_hex(238 + rng() % 3));
      EXPECT_EQ(board("phone wait mallory"), "phone write error 0x0D");
    }
    // Writes cut short by a disconnection.
    ok("phone write mallory " + std::to_string(kHm10Rx) + " " + random_hex(5));
    ok("phone disconnect mallory");
  }
  done = true;
  host.join();
  EXPECT_GT(confirmed.load(), 0);
  EXPECT_TRUE(link_->alive()) << link_->log().tail();
  Frame status = call(SystemCommand::GetStatus);
  EXPECT_TRUE(status.result);
  auto reply = client_->update(Service::Hm10Uart, {{1, Bytes{'o', 'k'}}}, kWait);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->result);
}

// The largest frame is taken in; one byte more breaks the channel's contract
// and stops the device.
TEST_F(Ble, A499ByteFrameIsTakenAndA500ByteOneStopsTheDevice) {
  start();
  call(SystemCommand::Init);
  Bytes name(ble::kMaxDataSize, 'x');
  Frame renamed = call(SystemCommand::SetDeviceName, name);
  // Advertised shortened; the stack's own device name takes at most 49
  // characters, so the rename is answered as not done.
  EXPECT_FALSE(renamed.result);
  EXPECT_EQ(renamed.data, name);
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleAdvertise", "New device name: xxxxxxxxxxx..., size: 14"));
  Bytes oversized = ble::encode(ble::system_request(SystemCommand::GetStatus, Bytes(ble::kMaxDataSize, 0)));
  oversized.push_back(0);
  oversized[8] = static_cast<uint8_t>(oversized.size() - ble::kHeaderSize);
  oversized[9] = static_cast<uint8_t>((oversized.size() - ble::kHeaderSize) >> 8);
  link_->send(ChannelId::Ble, oversized);
  auto exit = link_->wait_exit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code(), kHaltCode);
  link_->log().finish();  // the crash report may still be in the pipe
  EXPECT_NE(link_->log().text().find("vexu_assert failed"), std::string::npos);
}

// A stored object of the wrong size is no bond.
TEST_F(Ble, ABondObjectOfTheWrongSizeIsNoBond) {
  TempDir state;
  const std::string script = dir_.file("script");
  {
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "nvm3 write 0x10001 %s\n", hex(Bytes(115, 0x11)).c_str());
    fclose(f);
  }
  start({"--state", state.path(), "--board-script", script});
  EXPECT_EQ(client_->bring_up(kWait).data, (Bytes{3}));
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "BleSecurity", "Wrong entity size 115 != 116"));
  EXPECT_EQ(word_after(board("ble adv?"), "filter="), "0");
}

// The main processor's update waits for the phone to confirm each
// indication; a phone that leaves instead ends the wait.
TEST_F(Ble, AnIndicationIsAwaitedUntilConfirmedOrThePhoneLeaves) {
  start();
  client_->bring_up(kWait);
  ok("phone add dave");
  EXPECT_EQ(board("phone subscribe dave " + std::to_string(kUartTx) + " indicate"), "error dave is not connected");
  ok("phone connect dave");
  EXPECT_EQ(board("phone connect dave"), "error already connected");
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "off");  // advertising stops on a connection
  ok("phone subscribe dave " + std::to_string(kUartTx) + " indicate");
  EXPECT_EQ(board("phone wait dave"), "phone write ok");
  ok("phone ack dave off");
  auto update = [&](uint8_t byte) {
    client_->send(ble::service_frame(Service::NordicUart, FrameType::Request, ble::ServiceCommand::Update,
                                     ble::encode_pack({{1, Bytes{byte}}})));
  };
  auto response = [&] {
    return client_->wait_for(
        [](const Frame& f) {
          return f.is(Source::Service, FrameType::Response, static_cast<uint8_t>(ble::ServiceCommand::Update));
        },
        kWait);
  };
  update(0x01);
  eventually("phone inbox? dave", "indicate 0x001C 01");
  // The device waits for the confirmation: nothing can have been answered.
  EXPECT_FALSE(client_->recv(Millis(0)).has_value());
  ok("phone ack dave now");
  ASSERT_TRUE(response());
  update(0x02);
  eventually("phone inbox? dave", "indicate 0x001C 02");
  ok("phone disconnect dave");
  ASSERT_TRUE(response());
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Advertising));
  // Not subscribed any more: the next value is only stored.
  ok("phone connect dave");
  ok("phone inbox-clear dave");
  ASSERT_TRUE(client_->update(Service::NordicUart, {{1, Bytes{0x03}}}, kWait));
  EXPECT_EQ(board("phone inbox? dave"), "phone inbox");
  EXPECT_EQ(board("phone read dave " + std::to_string(kUartTx)), "phone read 03");
}

// Replies keep what the request carried; errors are told once, in the next
// reply; Responses from the main processor are taken silently.
TEST_F(Ble, FramesAreAnsweredAsTheProtocolSays) {
  start();
  client_->bring_up(kWait);
  Frame request = ble::system_request(SystemCommand::GetStatus);
  request.service_index = 0x1234;
  request.padding0 = 0xAA;
  request.padding1 = 0xBB;
  client_->send(request);
  auto reply = client_->wait_for([](const Frame& f) { return f.command == 4; }, kWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->service_index, 0x1234);
  EXPECT_EQ(reply->padding0, 0xAA);
  EXPECT_EQ(reply->padding1, 0xBB);

  // A Response from the main processor is accepted and not answered.
  Frame response = ble::system_request(SystemCommand::Enable);
  response.frame_type = static_cast<uint8_t>(FrameType::Response);
  client_->send(response);

  // Nothing written by a phone: a Run reports an empty pack.
  client_->send(ble::service_frame(Service::Hm10Uart, FrameType::Request, ble::ServiceCommand::Run));
  Frame run = next_write();
  EXPECT_EQ(run.service_index, static_cast<uint16_t>(Service::Hm10Uart));
  EXPECT_EQ(run.data, (Bytes{0}));

  auto empty = client_->update(Service::Battery, {}, kWait);
  ASSERT_TRUE(empty);  // a pack of no entries is one byte: fine
  EXPECT_TRUE(empty->result);
  client_->send(ble::service_frame(Service::Battery, FrameType::Request, ble::ServiceCommand::Update));
  auto no_data =
      client_->wait_for([](const Frame& f) { return f.source == 2 && f.frame_type == 2 && f.command == 3; }, kWait);
  ASSERT_TRUE(no_data);
  EXPECT_FALSE(no_data->result);
  EXPECT_EQ(std::string(no_data->data.begin(), no_data->data.end()), "Empty data");

  Frame refused = ble::service_frame(Service::Battery, FrameType::Request, ble::ServiceCommand::Update,
                                     ble::encode_pack({{0, {50}}}));
  refused.result = false;
  client_->send(refused);  // not answered; its error comes with the next reply
  auto next = client_->update(Service::Battery, {{0, {51}}}, kWait);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->result);
  EXPECT_EQ(std::string(next->data.begin(), next->data.end()), "Error, frame_type: 1, cmd: 3,");
  next = client_->update(Service::Battery, {{0, {52}}}, kWait);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->data.empty());
  EXPECT_EQ(ble::parse_state(call(SystemCommand::GetStatus).data)->status,
            static_cast<uint8_t>(ble::Status::Advertising));
}

// SetStatus is the device's to send: from the main processor it stops the device.
TEST_F(Ble, SetStatusFromTheMainProcessorStopsTheDevice) {
  start();
  call(SystemCommand::Init);
  client_->send(ble::system_request(SystemCommand::SetStatus, Bytes(19, 0)));
  auto exit = link_->wait_exit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code(), kHaltCode);
  link_->log().finish();  // the crash report may still be in the pipe
  EXPECT_NE(link_->log().text().find("Unknown frame"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Phones and the main processor meeting at the wrong moment. `phone at CALL`
// makes a phone act while the network processor runs CALL, which is where a
// phone on the air may act whenever it likes.

// Enable with a phone that connects at the first advertisement: the device
// sees it, whether it comes back bonded or writes at once.
TEST_F(Ble, APhoneThatConnectsAsAdvertisingStartsIsSeen) {
  for (bool bonded : {true, false}) {
    SCOPED_TRACE(bonded ? "bonded" : "not bonded");
    start();
    client_->bring_up(kWait);
    ok("phone add alice");
    if (bonded) {
      connect_and_pair("alice");
      ok("phone disconnect alice");
      EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
    }
    EXPECT_TRUE(call(SystemCommand::Disable).result);
    ok("phone at rsi_ble_start_advertising_with_values after connect alice");
    EXPECT_TRUE(call(SystemCommand::Enable).result);
    EXPECT_NE(board("phone state? alice").find("connected=yes"), std::string::npos);
    if (bonded) {
      EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connected));
      eventually("phone state? alice", "encrypted=yes");
    } else {
      ok("phone write alice " + std::to_string(kUartRx) + " 41");
      Frame write = next_write();
      EXPECT_EQ(write.data, (Bytes{1, 0, 1, 0x41}));
      client_->confirm_write(write);
      EXPECT_EQ(board("phone wait alice"), "phone write ok");
    }
    EXPECT_EQ(count_lines(parse_log(link_->log().text()), 'W', "BleWorker", "Recv fail 00004E0C"), 0u);
    stop();
  }
}

// A phone that connects while Disable stops advertising is let go: the device
// is not left connected without knowing it, and the next Enable advertises.
TEST_F(Ble, APhoneThatConnectsAsDisableRunsIsLetGo) {
  start();
  client_->bring_up(kWait);
  ok("phone add bob");
  ok("phone at rsi_ble_stop_advertising before connect bob");
  EXPECT_TRUE(call(SystemCommand::Disable).result);
  Frame enable = call(SystemCommand::Enable);
  EXPECT_TRUE(enable.result);
  EXPECT_EQ(enable.data, (Bytes{3}));
  EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "on");
  EXPECT_NE(board("phone state? bob").find("connected=no"), std::string::npos);
  // And bob may come in properly.
  ok("phone connect bob");
  ok("phone write bob " + std::to_string(kHm10Rx) + " 42");
  client_->confirm_write(next_write());
  EXPECT_EQ(board("phone wait bob"), "phone write ok");
}

// Without an MTU exchange a link carries 20 value bytes at a time: longer
// values reach the phone in pieces, and the phone stays connected.
TEST_F(Ble, ValuesToAPhoneFitTheLinkBeforeAndAfterAnMtuExchange) {
  start();
  client_->bring_up(kWait);
  ok("phone add carol");
  ok("phone connect carol");
  ok("phone subscribe carol " + std::to_string(kUartTx) + " indicate");
  EXPECT_EQ(board("phone wait carol"), "phone write ok");
  Bytes value(45);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);
  auto piece = [&](size_t from, size_t to) {
    return "indicate 0x001C " + hex(Bytes(value.begin() + from, value.begin() + to));
  };
  const struct {
    const char* mtu;  // nullptr: no exchange
    std::string inbox;
  } cases[] = {
      {nullptr, "phone inbox " + piece(0, 20) + " | " + piece(20, 40) + " | " + piece(40, 45)},
      {"30", "phone inbox " + piece(0, 27) + " | " + piece(27, 45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu != nullptr ? c.mtu : "no exchange");
    if (c.mtu != nullptr) {
      ok(std::string("phone mtu carol ") + c.mtu);
      EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleWorker", "Max payload size: 27"));
    }
    ok("phone inbox-clear carol");
    auto reply = client_->update(Service::NordicUart, {{1, value}}, kWait);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->result);
    EXPECT_EQ(board("phone inbox? carol"), c.inbox);
    EXPECT_NE(board("phone state? carol").find("connected=yes"), std::string::npos);
  }
  // A value that only stays in the database for reads is kept whole.
  ok("phone subscribe carol " + std::to_string(kUartTx) + " off");
  EXPECT_EQ(board("phone wait carol"), "phone write ok");
  ok("phone disconnect carol");
  next_status();
  ASSERT_TRUE(client_->update(Service::NordicUart, {{1, value}}, kWait));
  ok("phone connect carol");
  EXPECT_EQ(board("phone read carol " + std::to_string(kUartTx)), "phone read " + hex(value));
}

// A phone's write and the main processor's update of the same value meet:
// the write still reaches the main processor and is answered.
TEST_F(Ble, APhonesWriteIsReportedEvenWhenAnUpdateOfItComesFirst) {
  start();
  client_->bring_up(kWait);
  ok("phone add dave");
  ok("phone connect dave");
  ok("phone subscribe dave " + std::to_string(kUartTx) + " indicate");
  EXPECT_EQ(board("phone wait dave"), "phone write ok");
  // An indication held by the phone keeps the service thread waiting, so the
  // write's Run and the update queue up behind it.
  ok("phone ack dave off");
  client_->send(ble::service_frame(Service::NordicUart, FrameType::Request, ble::ServiceCommand::Update,
                                   ble::encode_pack({{1, Bytes{0x01}}})));
  eventually("phone inbox? dave", "indicate 0x001C 01");
  client_->send(ble::service_frame(Service::Hm10Uart, FrameType::Request, ble::ServiceCommand::Update,
                                   ble::encode_pack({{0, Bytes{0x5A, 0x5A}}})));
  ok("phone write dave " + std::to_string(kHm10Rx) + " 4142");
  // The worker takes its events in order: once it has the MTU, it has the
  // write (and the update, sent before, is with its service).
  ok("phone mtu dave 50");
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "BleWorker", "Max payload size: 47"));
  ok("phone ack dave now");
  Frame write = next_write();
  EXPECT_EQ(write.service_index, static_cast<uint16_t>(Service::Hm10Uart));
  EXPECT_EQ(write.data, (Bytes{1, 0, 2, 0x41, 0x42}));
  client_->confirm_write(write);
  EXPECT_EQ(board("phone wait dave"), "phone write ok");
}

// A main processor's answer to an earlier phone's write, arriving after that
// phone left and the next one wrote, does not answer the new write.
TEST_F(Ble, ALateUpdateResponseAnswersOnlyTheWriteItNames) {
  start();
  client_->bring_up(kWait);
  ok("phone add erin");
  ok("phone connect erin");
  ok("phone write erin " + std::to_string(kUartRx) + " 01");
  Frame first = next_write();
  ok("phone disconnect erin");
  next_status();
  ok("phone connect erin");
  ok("phone write erin " + std::to_string(kUartCnt) + " 02");
  Frame second = next_write();
  EXPECT_EQ(second.data, (Bytes{1, 2, 1, 0x02}));
  client_->confirm_write(first);
  // The late answer has been taken once a later frame of the service has.
  ASSERT_TRUE(client_->update(Service::NordicUart, {{1, Bytes{0x03}}}, kWait));
  EXPECT_NE(board("phone state? erin").find("write=pending"), std::string::npos);
  client_->confirm_write(second);
  EXPECT_EQ(board("phone wait erin"), "phone write ok");
}

// A main processor that starts again sends Init and the service Inits again:
// the device goes on as it was, with the new values, and keeps its status.
TEST_F(Ble, AMainProcessorThatStartsAgainFindsBleAsItLeftIt) {
  start();
  client_->bring_up(kWait);
  ok("phone add frank");
  connect_and_pair("frank");
  EXPECT_TRUE(call(SystemCommand::Init).result);
  for (uint16_t i = 0; i < ble::kServiceCount; ++i) {
    auto service = static_cast<Service>(i);
    auto values = ble::default_values(service);
    if (service == Service::Battery) values = {{0, {42}}};
    auto reply = client_->init_service(service, values, kWait);
    ASSERT_TRUE(reply) << i;
    EXPECT_TRUE(reply->result) << i;
  }
  EXPECT_EQ(ble::parse_state(call(SystemCommand::GetStatus).data)->status,
            static_cast<uint8_t>(ble::Status::Connected));
  EXPECT_EQ(board("phone read frank " + std::to_string(kBatteryLevel)), "phone read 2A");
  EXPECT_TRUE(link_->alive());
  ok("phone disconnect frank");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
}

// Without the network processor the device goes on: BLE's Init is answered
// with a failure.
TEST_F(Ble, InitWithoutTheNetworkProcessorIsAnsweredWithAFailure) {
  const std::string script = dir_.file("script");
  {
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "nwp fail sl_wifi_init 0x1 1\n");
    fclose(f);
  }
  start({"--board-script", script});
  Frame init = call(SystemCommand::Init);
  EXPECT_FALSE(init.result);
  EXPECT_FALSE(call(SystemCommand::Enable).result);
  EXPECT_TRUE(call(SystemCommand::GetStatus).result);
  EXPECT_TRUE(link_->alive());
}

// A phone that pairs and leaves before the device has handled the pairing:
// the main processor hears of the bond's connection and its end, and the
// device then advertises to the bonded phone only.
TEST_F(Ble, APhoneThatPairsAndLeavesAtOnceIsReportedInOrder) {
  start();
  client_->bring_up(kWait);
  ok("phone add grace");
  ok("phone connect grace");
  ok("phone at rsi_ble_smp_pair_response after disconnect grace");
  ok("phone pair grace");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connected));
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
  std::string adv = eventually("ble adv?", "ble adv on");
  EXPECT_EQ(word_after(adv, "filter="), "3") << adv;
  EXPECT_NE(word_after(adv, "accept="), "") << adv;
}

// A step that fails on the network processor is told to the main processor
// as a failure, never as a status the device is not in; once the fault is
// gone BLE works again without a restart.
TEST_F(Ble, FailedStepsAreReportedAsFailures) {
  auto status = [&] { return ble::parse_state(call(SystemCommand::GetStatus).data)->status; };
  const auto kReady = static_cast<uint8_t>(ble::Status::Ready);
  const auto kAdvertising = static_cast<uint8_t>(ble::Status::Advertising);
  const auto kConnectable = static_cast<uint8_t>(ble::Status::Connectable);
  const auto kError = static_cast<uint8_t>(ble::Status::Error);
  const Bytes name = {'N', 0};
  struct Case {
    const char* name;
    bool bonded;  // a phone "henry" is bonded and disconnected first
    std::string fault;
    std::function<void()> act;  // with the fault armed
    uint8_t status_after;       // what GetStatus then says
  };
  const Case cases[] = {
      {"advertising does not start again after a rename", false, "rsi_ble_start_advertising_with_values",
       [&] { EXPECT_FALSE(call(SystemCommand::SetDeviceName, name).result); }, kError},
      {"the stack does not take the new name", false, "rsi_bt_set_local_name",
       [&] { EXPECT_FALSE(call(SystemCommand::SetDeviceName, name).result); }, kAdvertising},
      {"the new payload is not taken", false, "rsi_ble_set_advertise_data",
       [&] { EXPECT_FALSE(call(SystemCommand::SetDeviceName, name).result); }, kError},
      {"advertising does not start again after a forget", true, "rsi_ble_start_advertising_with_values",
       [&] { EXPECT_FALSE(call(SystemCommand::ForgetPairing).result); }, kError},
      {"advertising does not start at Enable", false, "rsi_ble_start_advertising_with_values",
       [&] {
         EXPECT_TRUE(call(SystemCommand::Disable).result);
         Frame enable = call(SystemCommand::Enable);
         EXPECT_FALSE(enable.result);
         EXPECT_EQ(enable.data, (Bytes{kReady}));
       },
       kReady},
      {"the bonded phone is not put on the accept list", true, "rsi_ble_addto_acceptlist",
       [&] {
         EXPECT_TRUE(call(SystemCommand::Disable).result);
         EXPECT_FALSE(call(SystemCommand::Enable).result);
       },
       kReady},
      {"a value does not reach the stack", false, "rsi_ble_set_local_att_value",
       [&] {
         auto reply = client_->update(Service::Battery, {{0, {7}}}, kWait);
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->result);
         EXPECT_EQ(std::string(reply->data.begin(), reply->data.end()), "Failed to send value");
       },
       kAdvertising},
      {"advertising does not start again after a disconnection", false, "rsi_ble_start_advertising_with_values",
       [&] {
         ok("phone add ivy");
         ok("phone connect ivy");
         ok("phone disconnect ivy");
         EXPECT_EQ(next_status().status, kError);
       },
       kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    client_->bring_up(kWait);
    if (c.bonded) {
      ok("phone add henry");
      connect_and_pair("henry");
      ok("phone disconnect henry");
      EXPECT_EQ(next_status().status, kConnectable);
    }
    ok("nwp fail " + c.fault + " 0x21 1");
    c.act();
    EXPECT_EQ(status(), c.status_after);
    // The fault is gone: Enable advertises (after a Disable where the device
    // had stopped).
    if (c.status_after == kAdvertising) {
      EXPECT_TRUE(call(SystemCommand::Disable).result);
    }
    Frame enable = call(SystemCommand::Enable);
    EXPECT_TRUE(enable.result);
    EXPECT_EQ(word_after(board("ble adv?"), "ble adv "), "on");
    EXPECT_TRUE(link_->alive());
    stop();
  }
}

// A bonded phone whose encryption the device cannot answer, or a pairing
// whose privacy set-up fails, is not reported as connected, and the failed
// pairing leaves no bond behind.
TEST_F(Ble, AFailedEncryptionOrPairingIsNotReportedAsConnected) {
  TempDir state;
  start({"--state", state.path()});
  client_->bring_up(kWait);
  ok("phone add jack");
  connect_and_pair("jack");
  ok("phone disconnect jack");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
  // The LTK reply fails: the phone is let go, no Connected.
  ok("nwp fail rsi_ble_ltk_req_reply 0x21 1");
  ok("phone connect jack");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
  EXPECT_NE(eventually("phone state? jack", "connected=no").find("connected=no"), std::string::npos);
  // Without the fault it comes back encrypted.
  ok("phone connect jack");
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connected));
  ok("phone disconnect jack");
  next_status();

  // A new pairing whose privacy set-up fails stores nothing.
  EXPECT_TRUE(call(SystemCommand::ForgetPairing).result);
  ok("phone forget jack");
  ok("phone connect jack");
  ok("nwp fail rsi_ble_set_privacy_mode 0x21 1");
  ok("phone pair jack");
  EXPECT_TRUE(wait_for_line(link_->log(), 'W', "BleWorker", "Pairing failed"));
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Advertising));
  EXPECT_EQ(board("nvm3 objects?").find("0x10001"), std::string::npos) << board("nvm3 objects?");
  stop();
  start({"--state", state.path()});
  EXPECT_EQ(client_->bring_up(kWait).data, (Bytes{3}));  // no bond
}

// Every network-processor call of the BLE service and its worker, failed once
// in turn while a bonded phone comes back and the main processor disables,
// enables, updates and renames: the device goes on, its status is always
// what it is, a failure that changes anything reaches the main processor as
// a failure, and BLE works again once the fault is gone, without a restart.
TEST_F(Ble, EachFailedCallIsToldAndBleWorksAgainWithoutARestart) {
  const char* const kCalls[] = {
      "rsi_bt_set_local_name",
      "rsi_ble_set_advertise_data",
      "rsi_ble_start_advertising_with_values",
      "rsi_ble_stop_advertising",
      "rsi_ble_clear_acceptlist",
      "rsi_ble_addto_acceptlist",
      "rsi_ble_disconnect",
      "rsi_ble_ltk_req_reply",
      "rsi_ble_set_local_att_value",
      "rsi_ble_gatt_write_response",
      "rsi_ble_set_wo_resp_notify_buf_info",
      "rsi_ble_get_resolving_list_size",
      "rsi_ble_resolvlist",
      "rsi_ble_set_addr_resolution_enable",
      "rsi_ble_set_privacy_mode",
      "rsi_bt_get_local_device_address",
      "rsi_ble_set_random_address_with_value",
      "rsi_ble_add_service",
      "rsi_ble_add_attribute",
      "rsi_ble_get_local_att_value",
      "rsi_ble_set_local_irk_value",
      "rsi_ble_smp_pair_response",
      "rsi_ble_indicate_value",
      "rsi_ble_att_error_response",
  };
  // Calls whose failure changes nothing the main processor is told of: the
  // stop before a restart (the restart replaces the advertising), the
  // buffer mode of notifications (they go out without it), and clearing the
  // accept list of open advertising (the list is not used).
  // the random address (the device advertises with its public or a
  // resolvable private address), and one read of the stack's own database
  // while the appearance is looked up (skipped; a read that hides the
  // appearance fails the Init).
  const std::set<std::string> kHarmless = {"rsi_ble_stop_advertising", "rsi_ble_set_wo_resp_notify_buf_info",
                                           "rsi_ble_clear_acceptlist", "rsi_ble_set_random_address_with_value",
                                           "rsi_ble_get_local_att_value"};
  const std::string kStatus = "0x2A";
  auto drain = [&] {
    while (client_->recv(Millis(0))) {
    }
  };
  auto phone_state = [&] { return board("phone state? henry"); };
  // GetStatus agrees with what the board sees (once the device settled).
  auto consistent = [&] {
    const uint8_t status = ble::parse_state(call(SystemCommand::GetStatus).data)->status;
    const std::string adv = board("ble adv?");
    const bool advertising = word_after(adv, "ble adv ") == "on";
    const std::string phone = phone_state();
    const bool connected = phone.find("connected=yes") != std::string::npos;
    const bool encrypted = phone.find("encrypted=yes") != std::string::npos;
    switch (static_cast<ble::Status>(status)) {
      case ble::Status::Connected: return connected && encrypted;
      case ble::Status::Advertising: return advertising && !connected && word_after(adv, "filter=") == "0";
      case ble::Status::Connectable: return advertising && !connected && word_after(adv, "filter=") == "3";
      case ble::Status::Ready: return !advertising && !connected;
      // A step failed: the main processor knows no more than that (a stop
      // that failed leaves the device advertising).
      case ble::Status::Error: return !connected;
      default: return false;
    }
  };
  auto check_consistent = [&](const char* step) {
    EXPECT_TRUE(e2e::eventually(consistent))
        << step << ": status " << int(ble::parse_state(call(SystemCommand::GetStatus).data)->status) << ", "
        << board("ble adv?") << ", " << phone_state();
  };
  // The phone's write reported to the main processor, or answered (refused)
  // by the device without it.
  auto write_reported = [&]() -> std::optional<Frame> {
    std::optional<Frame> f;
    e2e::eventually([&] {
      f = client_->wait_for(
          [](const Frame& x) {
            return x.is(Source::Service, FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update));
          },
          Millis(20));
      return f.has_value() || phone_state().find("write=pending") == std::string::npos;
    });
    return f;
  };
  // The device's verdict on the phone's encryption or pairing: its report
  // of the connection, or of the phone let go.
  auto settle_phone = [&] {
    auto f = client_->wait_for(
        [](const Frame& x) {
          return x.is(Source::System, FrameType::Request, static_cast<uint8_t>(SystemCommand::SetStatus));
        },
        kWait);
    return f.has_value() && ble::parse_state(f->data)->status == static_cast<uint8_t>(ble::Status::Connected);
  };
  // One round of the main processor's and the phone's work; true when
  // something came back to the main processor as a failure.
  // The steps that failed, as the main processor and the phone saw them
  // (empty when none did).
  auto round = [&](const std::string& name, bool check) {
    std::string told;
    auto expect = [&](bool result, const char* step) {
      if (!result) told += std::string(told.empty() ? "" : ", ") + step;
      return result;
    };
    auto connected = [&] { return phone_state().find("connected=yes") != std::string::npos; };
    expect(call(SystemCommand::Disable).result, "disable");
    if (check) check_consistent("disable");
    expect(call(SystemCommand::Enable).result, "enable");
    if (check) check_consistent("enable");
    // The bonded phone comes back (a phone without a bond pairs; one whose
    // last pairing the device gave up forgets its keys first).
    if (board("nvm3 objects?").find("0x10001") == std::string::npos) ok("phone forget henry");
    drain();
    if (expect(board("phone connect henry").substr(0, 2) == "ok", "reconnect")) {
      if (phone_state().find("bonded=no") != std::string::npos) board("phone pair henry");
      expect(settle_phone(), "encryption");
    }
    if (check) check_consistent("reconnect");
    // A phone that was let go meanwhile is told by its own answers.
    if (connected()) {
      board("phone mtu henry 50");
      if (expect(board("phone subscribe henry " + std::to_string(kBatteryLevel) + " notify") == "ok", "notify")) {
        expect(board("phone wait henry") == "phone write ok", "notify answer");
      }
      if (expect(board("phone subscribe henry " + std::to_string(kUartTx) + " indicate") == "ok", "indicate")) {
        expect(board("phone wait henry") == "phone write ok", "indicate answer");
      }
      if (expect(board("phone write henry " + std::to_string(kUartRx) + " 6869") == "ok", "write")) {
        if (auto w = write_reported()) {
          EXPECT_EQ(w->data, (Bytes{1, 0, 2, 0x68, 0x69}));
          client_->confirm_write(*w);
        }
        expect(board("phone wait henry") == "phone write ok", "write answer");
      }
      if (expect(board("phone write henry " + std::to_string(kUartCnt) + " 0102030405") == "ok", "refused write")) {
        expect(board("phone wait henry") == "phone write error 0x0D", "refused write answer");
      }
      board("phone inbox-clear henry");
    }
    // Values reach a subscribed phone when the main processor is told so.
    const struct {
      Service service;
      uint8_t index;
      const char* inbox;
    } updates[] = {{Service::Battery, 0, "notify 0x0013 09"}, {Service::NordicUart, 1, "indicate 0x001C 09"}};
    for (const auto& u : updates) {
      auto reply = client_->update(u.service, {{u.index, {9}}}, kWait);
      EXPECT_TRUE(reply.has_value());
      if (reply && expect(reply->result, "update") && connected()) {
        EXPECT_NE(board("phone inbox? henry").find(u.inbox), std::string::npos) << name;
      }
    }
    const std::string new_name = "R" + std::to_string(name.size());
    if (expect(call(SystemCommand::SetDeviceName, Bytes(new_name.begin(), new_name.end())).result, "rename")) {
      EXPECT_EQ(word_after(board("ble adv?"), "name="), hex(new_name)) << name;
    }
    if (check) check_consistent("rename");
    // The bond is forgotten and made anew.
    const bool bond = board("nvm3 objects?").find("0x10001") != std::string::npos;
    expect(call(SystemCommand::ForgetPairing).result == bond, "forget");
    ok("phone forget henry");
    if (connected()) {
      drain();
      board("phone pair henry");
      expect(settle_phone(), "pairing");
      if (check) check_consistent("pairing");
    }
    if (connected()) ok("phone disconnect henry");
    if (check) check_consistent("disconnect");
    expect(ble::parse_state(call(SystemCommand::GetStatus).data)->status != static_cast<uint8_t>(ble::Status::Error),
           "status");
    return told;
  };
  auto struck_any = [&](const std::string& call_name) {
    return board("nwp calls?").find(call_name + " ") != std::string::npos;
  };
  auto struck = [&](const std::string& fault) {
    const std::string calls = board("nwp calls?");
    return calls.find(fault + " ") != std::string::npos && calls.find("-> " + kStatus) != std::string::npos;
  };
  // At start-up, with a bond stored: Init and the service Inits are told
  // of a failure, and a second round of them (as a main processor sends when
  // it starts again) brings BLE up.
  TempDir state;
  start({"--state", state.path()});
  client_->bring_up(kWait);
  ok("phone add henry");
  connect_and_pair("henry");
  stop();
  for (const char* fault : kCalls) {
    SCOPED_TRACE(std::string("at start-up: ") + fault);
    start({"--state", state.path()});
    // The device information, which reads the processor's address too, is
    // sent once the link is up; the fault is for BLE.
    ASSERT_TRUE(e2e::eventually([&] { return struck_any("rsi_bt_get_local_device_address"); }));
    ok("nwp calls clear");
    ok(std::string("nwp fail ") + fault + " " + kStatus + " 1");
    bool told = !call(SystemCommand::Init).result;
    for (uint16_t i = 0; i < ble::kServiceCount; ++i) {
      auto reply = client_->init_service(static_cast<Service>(i), ble::default_values(static_cast<Service>(i)), kWait);
      ASSERT_TRUE(reply);
      told |= !reply->result;
    }
    if (struck(fault) && kHarmless.count(fault) == 0) {
      EXPECT_TRUE(told) << "the failure was not told";
    }
    ok(std::string("nwp fail ") + fault + " " + kStatus + " 0");
    EXPECT_EQ(client_->bring_up(kWait).data, (Bytes{4}));
    ok("phone connect henry");
    EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connected));
    EXPECT_TRUE(link_->alive());
    stop();
  }
  // While running.
  for (const char* fault : kCalls) {
    SCOPED_TRACE(fault);
    start();
    client_->bring_up(kWait);
    ok("phone add henry");
    connect_and_pair("henry");
    ok("phone disconnect henry");
    EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
    ok("nwp calls clear");
    ok(std::string("nwp fail ") + fault + " " + kStatus + " 1");
    const std::string told = round(fault, true);
    if (struck(fault) && kHarmless.count(fault) == 0) {
      EXPECT_NE(told, "") << "the failure was not told";
    }
    // The fault is gone: everything works, in the same run.
    ok(std::string("nwp fail ") + fault + " " + kStatus + " 0");
    drain();
    EXPECT_EQ(round(fault, false), "") << "BLE did not work again";
    check_consistent("after");
    EXPECT_TRUE(link_->alive());
    stop();
  }
}

// Phone traffic against a busy main processor, seeded and bounded in steps:
// phones connect, pair, write, subscribe and leave while the main processor
// updates values, disables and enables, and renames. Every phone write
// reaches the main processor and is answered (or ends with its phone's
// connection), every Connected report is followed by the connection's end,
// and the device runs. BLE_SOAK_SEED and BLE_SOAK_STEPS change the run.
TEST_F(Ble, PhoneTrafficSoak) {
  const unsigned seed = getenv("BLE_SOAK_SEED") ? static_cast<unsigned>(atol(getenv("BLE_SOAK_SEED"))) : 2817u;
  const int steps = getenv("BLE_SOAK_STEPS") ? atoi(getenv("BLE_SOAK_STEPS")) : 500;
  SCOPED_TRACE("BLE_SOAK_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  start();
  client_->bring_up(kWait);
  const std::string phones[] = {"kim", "lee"};
  ok("phone add kim");
  ok("phone add lee rpa");

  bool enabled = true;
  bool reported_connected = false;
  std::string reported_address;
  int connected_reports = 0, ends = 0, writes = 0, answered = 0, cancelled = 0;
  std::vector<Frame> unconfirmed;  // Update Requests the main processor has not answered yet
  // Takes in what the device sent: reports and reported writes.
  auto pump = [&] {
    while (auto f = client_->recv(Millis(0))) {
      if (f->is(Source::System, FrameType::Request, static_cast<uint8_t>(SystemCommand::SetStatus))) {
        const ble::State state = *ble::parse_state(f->data);
        const bool connected = state.status == static_cast<uint8_t>(ble::Status::Connected);
        if (connected) {
          // Again on the same connection only (a phone that paired anew on
          // its encrypted link).
          if (reported_connected) {
            EXPECT_EQ(state.address, reported_address) << "a second Connected without an end";
          } else {
            ++connected_reports;
          }
          reported_address = state.address;
        } else if (reported_connected) {
          ++ends;
        }
        reported_connected = connected;
      } else if (f->is(Source::Service, FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update))) {
        unconfirmed.push_back(*f);
      }
    }
  };
  auto connected_phone = [&]() -> std::string {
    for (const std::string& p : phones) {
      if (board("phone state? " + p).find("connected=yes") != std::string::npos) return p;
    }
    return "";
  };
  // A phone's write: reported, then answered once the main processor
  // confirms (now or a few steps later), or ended by a disconnection.
  std::string writer;  // the phone whose write is still open
  auto settle_write = [&](bool confirm) {
    if (writer.empty()) return;
    pump();
    if (confirm) {
      for (const Frame& f : unconfirmed) client_->confirm_write(f);
      unconfirmed.clear();
    }
    const std::string w = board("phone wait " + writer + (confirm ? "" : " 0"));
    if (w == "phone write ok") {
      ++answered;
    } else if (w == "phone write error disconnected" || w == "phone write none") {
      ++cancelled;
    } else if (confirm || w != "phone write pending") {
      ADD_FAILURE() << "step write of " << writer << ": " << w;
    }
    if (w != "phone write pending") writer.clear();
  };
  const int kWritable[] = {kUartRx, kUartCnt, kHm10Rx};
  const int kCapacity[] = {237, 4, 100};
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    pump();
    const std::string on = connected_phone();
    static constexpr int kAction[16] = {0, 0, 0, 1, 2, 3, 3, 3, 3, 5, 6, 6, 7, 8, 9, 11};
    switch (kAction[pick(16)]) {
      case 0:  // a phone comes (a phone that paired with the device first)
        if (!enabled) {
          EXPECT_TRUE(call(SystemCommand::Enable).result);
          enabled = true;
        } else if (on.empty()) {
          const std::string& p = phones[pick(2)];
          const std::string& other = p == phones[0] ? phones[1] : phones[0];
          if (board("phone connect " + p).substr(0, 2) != "ok") board("phone connect " + other);
        }
        break;
      case 11: {  // the main processor forgets the bond, and so do the phones
        settle_write(true);
        call(SystemCommand::ForgetPairing);
        for (const std::string& p : phones) ok("phone forget " + p);
        break;
      }
      case 1:  // the phone leaves
        if (!on.empty()) ok("phone disconnect " + on);
        break;
      case 2:  // pairing
        if (!on.empty() && board("phone state? " + on).find("encrypted=yes") == std::string::npos) {
          board("phone pair " + on);
        }
        break;
      case 3: {  // a write
        if (on.empty() || !writer.empty()) {
          settle_write(true);
          break;
        }
        const int which = pick(3);
        Bytes value(1 + pick(std::min(kCapacity[which], 20)));
        for (auto& b : value) b = static_cast<uint8_t>(rng());
        if (board("phone write " + on + " " + std::to_string(kWritable[which]) + " " + hex(value)) != "ok") break;
        ++writes;
        writer = on;
        Frame f = next_write();
        EXPECT_EQ(f.data[1], static_cast<uint8_t>(which == 2 ? 0 : which == 0 ? 0 : 2)) << hex(f.data);
        EXPECT_EQ(Bytes(f.data.begin() + 3, f.data.end()), value);
        unconfirmed.push_back(f);
        settle_write(pick(3) != 0);
        break;
      }
      case 5:  // a subscription
        if (!on.empty() && writer.empty()) {
          const int handle = pick(2) == 0 ? kUartTx : kBatteryLevel;
          board("phone subscribe " + on + " " + std::to_string(handle) + (handle == kUartTx ? " indicate" : " notify"));
          board("phone wait " + on);
        }
        break;
      case 6: {  // the main processor updates a value
        const bool uart = pick(2) == 0;
        Bytes value(uart ? 1 + pick(60) : 1);
        for (auto& b : value) b = static_cast<uint8_t>(rng());
        auto reply = uart ? client_->update(Service::NordicUart, {{1, value}}, kWait)
                          : client_->update(Service::Battery, {{0, value}}, kWait);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->result) << std::string(reply->data.begin(), reply->data.end());
        break;
      }
      case 7:  // Disable or Enable
        settle_write(true);
        if (enabled) {
          EXPECT_TRUE(call(SystemCommand::Disable).result);
          pump();
          reported_connected = false;
          enabled = false;
        } else {
          EXPECT_TRUE(call(SystemCommand::Enable).result);
          enabled = true;
        }
        break;
      case 8: {  // a new name
        const std::string name = "Bar " + std::to_string(pick(1000));
        EXPECT_TRUE(call(SystemCommand::SetDeviceName, Bytes(name.begin(), name.end())).result);
        break;
      }
      default:  // a larger MTU
        if (!on.empty()) board("phone mtu " + on + " " + std::to_string(23 + pick(200)));
        break;
    }
    if (HasFailure()) break;
  }
  settle_write(true);
  const std::string on = connected_phone();
  if (!on.empty()) ok("phone disconnect " + on);
  // The last report comes once advertising is on again.
  if (!on.empty() && enabled) {
    e2e::eventually([&] {
      pump();
      return !reported_connected;
    });
  }
  pump();
  EXPECT_FALSE(reported_connected) << "a Connected without its end";
  EXPECT_EQ(writes, answered + cancelled);
  EXPECT_GT(answered, 0);
  EXPECT_GT(connected_reports, 0);
  EXPECT_TRUE(call(SystemCommand::GetStatus).result);
  EXPECT_TRUE(link_->alive());
  printf(
      "soak seed %u: %d steps, %d writes (%d answered, %d ended by a disconnection), %d connections reported, "
      "%d ends\n",
      seed, steps, writes, answered, cancelled, connected_reports, ends);
}

// While the link holds the device's frames back (a reply in transmission, a
// connection report waiting behind it), the main processor's requests are
// all answered: served, or refused with result false and why, never dropped
// in silence.
TEST_F(Ble, RequestsWhileTheLinkHoldsTheDeviceBackAreAllAnswered) {
  start();
  client_->bring_up(kWait);
  ok("phone add mia");
  connect_and_pair("mia");
  const std::string address = word_after(board("phone state? mia"), "identity=");
  // The main processor stops taking bytes: a reply stays in transmission,
  // and the report of the phone's disconnection waits for the line behind
  // it. The device's transmit limit runs meanwhile: nothing slow happens
  // until the line is let go.
  ok("peer-tx pause");
  client_->send(ble::system_request(SystemCommand::GetStatus));
  ok("phone disconnect mia");
  auto gone = wait_for_line(link_->log(), 'I', "BleWorker", "Disconnected, str_remote_address : " + address);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(wait_for_line(link_->log(), 'I', "BleWorker", "Start advertising...", kWait, *gone));
  // The second request finds the service still taken by the first (and is
  // refused once the service is free) or is served, its reply then waiting
  // for the line. A third request finds the service taken in either case:
  // the first refusal on the log shows that the device has dealt with the
  // second, and the line is let go then.
  client_->send(ble::system_request(SystemCommand::GetStatus));
  client_->send(ble::system_request(SystemCommand::GetStatus));
  auto refused = wait_for_line(link_->log(), 'W', "BLE", "Packet lost!", kWait, *gone);
  ok("peer-tx resume");
  ASSERT_TRUE(refused) << link_->log().tail();
  size_t lost = 0;
  for (int i = 0; i < 3; ++i) {
    auto reply = client_->wait_for([](const Frame& f) { return f.command == 4; }, kWait);
    ASSERT_TRUE(reply) << i << link_->log().tail();
    const std::string text(reply->data.begin(), reply->data.end());
    if (i == 0 || reply->result) {
      EXPECT_TRUE(reply->result) << i;
      EXPECT_EQ(reply->data.size(), 19u) << i;
    } else {
      EXPECT_EQ(text, "Packet lost!") << i;
      ++lost;
    }
  }
  // The refusal seen on the log was answered, and so was every other.
  ASSERT_GE(lost, 1u);
  for (size_t n = 1; n < lost; ++n) {
    refused = wait_for_line(link_->log(), 'W', "BLE", "Packet lost!", kWait, *refused + 1);
    ASSERT_TRUE(refused) << n;
  }
  EXPECT_EQ(next_status().status, static_cast<uint8_t>(ble::Status::Connectable));
  EXPECT_TRUE(call(SystemCommand::GetStatus).result);
  const auto lines = parse_log(link_->log().text());
  EXPECT_EQ(count_lines(lines, 'W', "BLE", "Packet lost!"), lost);
  EXPECT_EQ(count_lines(lines, 'W', "BLE", "Unable to lock BLE"), 0u);
}

// `mainproc ble`'s lines on standard input: a wrong one is refused with one
// line that names the word, and the tool goes on.
TEST(BleTool, AWrongLineNamesItsWord) {
  TempDir dir;
  std::ofstream(dir.file("in")) << "update 9 1 00\nupdate 2 1x 00\nupdate 2 1 -1\nstatus now\nname\nfly away\n";
  const std::string command = std::string(E2E_MAINPROC) + " ble --firmware " + firmware_path() + " --timeout 30000 <" +
                              dir.file("in") + " >" + dir.file("out") + " 2>" + dir.file("err");
  ASSERT_EQ(std::system(command.c_str()), 0) << file_text(dir.file("err"));
  const std::string commands =
      " (commands: status | enable | disable | forget | name NAME | update SERVICE INDEX HEX)\n";
  const std::string err = file_text(dir.file("err"));
  const std::string refused =
      "mainproc: BLE is up; Ctrl+C or the end of standard input ends\n"
      "mainproc: update: SERVICE is 0 to 4, not \"9\"" +
      commands + "mainproc: update: INDEX is 0 to 255, not \"1x\"" + commands +
      "mainproc: update: HEX is one or more bytes in hexadecimal, not \"-1\"" + commands +
      "mainproc: status takes nothing, not \"now\"" + commands + "mainproc: name needs NAME" + commands +
      "mainproc: unknown command \"fly\"" + commands;
  ASSERT_GE(err.size(), refused.size()) << err;
  EXPECT_EQ(err.substr(err.size() - refused.size()), refused) << err;
}

}  // namespace
}  // namespace e2e
