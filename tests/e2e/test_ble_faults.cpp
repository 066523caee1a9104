// The BLE peripheral when network-processor calls fail: every failure told
// to the main processor, BLE working again without a restart.
#include "ble_fixture.h"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
