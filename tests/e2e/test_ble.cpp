// The BLE peripheral from the outside: the main processor brings it up on
// channel Ble, simulated phones on the board endpoint see its advertising,
// connect, pair, write, subscribe and come back bonded.
#include <gtest/gtest.h>

#include <random>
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

  // A second Enable changes nothing and says so.
  Frame again = call(SystemCommand::Enable);
  EXPECT_FALSE(again.result);
  EXPECT_EQ(again.data, (Bytes{3}));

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
  EXPECT_NE(db.find("0x001C char 6E400003-B5A3-F393-E0A9-E50E24DCCA9E props=0x22 | 0x001D cccd"),
            std::string::npos)
      << db;
  EXPECT_NE(db.find("0x0020 service 0000FFE0-0000-1000-8000-00805F9B34FB"), std::string::npos) << db;
  EXPECT_EQ(board("phone read alice 5"), "phone read C000");  // the GAP appearance
  EXPECT_EQ(board("phone read alice 0x0C"), "phone read " + hex("R39-000001"));
  EXPECT_EQ(board("phone read alice 0x13"), "phone read 64");
}

}  // namespace
}  // namespace e2e
