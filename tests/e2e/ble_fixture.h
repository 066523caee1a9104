// The BLE end-to-end tests' fixture: a firmware started through mainproc with
// channel Ble up, its board endpoint for the phones, and the waits on the
// reports the main processor hears.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <sstream>

#include "e2e_support.h"
#include "mainproc/ble.h"
#include "mainproc/link.h"

namespace e2e {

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
inline const std::string kDefaultPayload = "0201060319800803FFFFFF03020A180A0957454E444F20426172";

inline std::string word_after(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(' ', at) - at);
}

inline std::string hex(const Bytes& b) {
  std::string out;
  char t[3];
  for (uint8_t v : b) {
    snprintf(t, sizeof t, "%02X", v);
    out += t;
  }
  return out;
}
inline std::string hex(std::string_view s) { return hex(Bytes(s.begin(), s.end())); }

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
    std::string answer;
    if (!e2e::eventually([&] {
          answer = board(line);
          return answer.find(text) != std::string::npos;
        })) {
      ADD_FAILURE() << line << " never gave " << text << ": " << answer << "\n" << link_->log().tail();
    }
    return answer;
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

}  // namespace e2e
