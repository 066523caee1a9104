// The BLE peripheral from the outside: the main processor brings it up on
// channel Ble, simulated phones on the board endpoint see its advertising,
// connect, pair, write, subscribe and come back bonded.
#include <cstdlib>
#include <fstream>

#include "ble_fixture.h"

namespace e2e {
namespace {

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
