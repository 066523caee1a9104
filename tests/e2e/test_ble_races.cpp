// The BLE peripheral when phones and the main processor meet at the wrong
// moment, and when the main processor or the network processor is not there.
#include "ble_fixture.h"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
