// The BLE peripheral under load: seeded phone traffic against a busy main
// processor, and requests while the link holds the device's frames back.
#include "ble_fixture.h"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
