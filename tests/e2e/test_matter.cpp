// The Matter device from the outside: channel Matter through mainproc, the
// simulated commissioner on the board endpoint, the serial log and the NVM3
// store, on a device provisioned with known commissioning data. The pairing
// codes are read as the commissioner reads them (matter_setup_code.h), not
// by the firmware's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>
#include <sstream>

#include "e2e_support.h"
#include "keystore_image.h"
#include "mainproc/cli_client.h"
#include "mainproc/matter.h"
#include "mainproc/wifi.h"
#include "matter_setup_code.h"

namespace e2e {
namespace {

using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Link;
namespace matter = mainproc::matter;
using matter::CommissioningStatus;
using matter::Event;
using matter::FrameType;

constexpr uint32_t kPasscode = 20202021;
constexpr uint16_t kDiscriminator = 3840;
constexpr uint16_t kVendor = 0xFFF1;
constexpr uint16_t kProduct = 0x8001;

// ------------------------------------------------------------- device --

class MatterDevice : public testing::Test {
 protected:
  // A device with the known setup data (its key store written before it starts).
  void SetUp() override { provision(); }
  // The key store, its records changed by `edit` when given.
  void provision(const std::function<void(std::vector<keystore::Record>&)>& edit = {}) {
    std::filesystem::create_directories(state_);
    keystore::SetupData setup;
    setup.passcode = kPasscode;
    setup.discriminator = kDiscriminator;
    setup.vendor_id = kVendor;
    setup.product_id = kProduct;
    std::vector<keystore::Record> records = keystore::factory_records({}, &setup);
    if (edit) edit(records);
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(keystore::build_image(records, &image, &error)) << error;
    std::ofstream(state_ + "/nwp_common_flash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  void spawn() {
    board_.reset();
    client_.reset();
    if (link_) link_->stop();
    mainproc::LinkOptions options = link_options(dir_, {"--state", state_});
    // A device that holds the main processor off while it works (a flood on
    // a loaded host) is waited for as long as any other answer.
    options.send_timeout = kWait;
    link_ = Link::spawn(options);
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
    client_ = std::make_unique<matter::Client>(*link_);
  }
  // Starts (or restarts) the device and its Matter side; the frames up to BackendReady.
  std::vector<Event> start() {
    spawn();
    return client_->start(3, "rev C", {}, kWait);
  }
  Event next() {
    auto e = client_->next(kWait);
    if (!e) throw std::runtime_error("no Matter frame; log:\n" + link_->log().tail());
    return *e;
  }
  std::string board(const std::string& line) { return board_->command(line); }
  void commission_and_pase() {
    client_->send(matter::commission());
    ASSERT_EQ(next().type, FrameType::PairingCodes);
    ASSERT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("ok pase", 0), 0u);
    ASSERT_EQ(next(), status(CommissioningStatus::Started));
  }
  // Commissioning through to a new fabric; the frames it brings are checked.
  void commission_fabric(uint8_t count_after) {
    commission_and_pase();
    ASSERT_EQ(board("matter arm 60"), "ok arm 60");
    ASSERT_EQ(board("matter complete").rfind("ok complete", 0), 0u);
    EXPECT_EQ(next(), status(CommissioningStatus::Complete));
    EXPECT_EQ(next(), fabrics(count_after));
  }

  static Event switch_is(bool on) { return {FrameType::SwitchState, on}; }
  static Event fabrics(uint8_t n) {
    Event e{FrameType::FabricCountUpdate};
    e.fabric_count = n;
    return e;
  }
  static Event status(CommissioningStatus s) {
    Event e{FrameType::CommissionStatus};
    e.status = s;
    return e;
  }
  static Event ready() { return {FrameType::BackendReady}; }

  TempDir dir_;
  std::string state_ = dir_.file("state");
  std::unique_ptr<Link> link_;
  std::unique_ptr<BoardClient> board_;
  std::unique_ptr<matter::Client> client_;
};

Bytes frame(uint16_t type, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  Bytes f(538, 0);
  f[0] = static_cast<uint8_t>(type);
  f[1] = static_cast<uint8_t>(type >> 8);
  for (auto [at, v] : bytes) f[at] = v;
  return f;
}

// After Initialization the device sends, byte for byte: its switch state,
// the number of fabrics, BackendReady.
TEST_F(MatterDevice, StartUpSendsTheSwitchTheFabricsAndReadyInOrder) {
  spawn();
  ASSERT_TRUE(link_->wait_ready(ChannelId::Matter, kWait)) << link_->log().tail();
  link_->send(ChannelId::Matter, matter::initialization(3, "rev C", {}));
  for (const Bytes& expected : {frame(259), frame(265), frame(258)}) {
    auto got = link_->recv(ChannelId::Matter, kWait);
    ASSERT_TRUE(got) << link_->log().tail();
    EXPECT_EQ(*got, expected);
  }
  EXPECT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "Initialization frame"));
  // Frames of the device's own types and unknown ones are refused and change nothing.
  for (uint16_t type : {256, 258, 263, 300}) link_->send(ChannelId::Matter, matter::frame_of_type(type));
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  EXPECT_EQ(count_lines(parse_log(link_->log().text()), 'E', "MatterSrv",
                        "Other side is using a different Intercom protocol version"),
            4u);
}

// A Commission that comes while start-up waits for Initialization does not
// hold the link's receive thread (its watchdog would stop the device after
// 900 ms): the codes come once the stack runs, after BackendReady.
TEST_F(MatterDevice, ACommissionDuringStartUpIsAnsweredOnceTheStackRuns) {
  spawn();
  ASSERT_TRUE(link_->wait_ready(ChannelId::Matter, kWait)) << link_->log().tail();
  client_->send(matter::commission());
  // A wait that checks nothing happens: the device runs in real time, and for
  // longer than the receive watchdog allows a callback (well inside the 5 s)
  // the pending Commission must not stop it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  client_->send(matter::initialization(3, "rev C", {}));
  EXPECT_EQ(next(), switch_is(false));
  EXPECT_EQ(next(), fabrics(0));
  EXPECT_EQ(next(), ready());
  EXPECT_EQ(next().type, FrameType::PairingCodes);
  EXPECT_TRUE(link_->alive());
}

// A Wi-Fi join while start-up waits for Initialization is answered without
// waiting for that wait's end: the Initialization sent only after the join's
// answer still comes in time, and Matter starts.
TEST_F(MatterDevice, AWifiJoinDuringStartUpIsNotHeldUpByTheWaitForInitialization) {
  std::ofstream(dir_.file("networks")) << "ap add ssid=Home security=wpa2 passphrase=correct_horse\n";
  board_.reset();
  mainproc::LinkOptions options = link_options(dir_, {"--state", state_, "--board-script", dir_.file("networks")});
  options.send_timeout = kWait;
  link_ = Link::spawn(options);
  client_ = std::make_unique<matter::Client>(*link_);
  ASSERT_TRUE(link_->wait_ready(ChannelId::Matter, kWait)) << link_->log().tail();
  mainproc::WifiControl wifi(*link_);
  ASSERT_EQ(wifi.connect("Home", "correct_horse", mainproc::WifiSecurity::Wpa2, kWait).status, 0);
  client_->send(matter::initialization(3, "rev C", {}));
  EXPECT_EQ(next(), switch_is(false));
  EXPECT_EQ(next(), fabrics(0));
  EXPECT_EQ(next(), ready());
  EXPECT_EQ(count_lines(parse_log(link_->log().text()), 'E', "MatterSrv", "Failed to start: 0x32"), 0u);
}

// Without Initialization in 5 s Matter gives up, and only Matter: the shell
// answers, Wi-Fi goes up and down many times (each change reaches the stopped
// stack's queue), and a Commission brings no pairing codes.
TEST_F(MatterDevice, WithoutInitializationMatterStopsAndTheRestKeepsWorking) {
  std::ofstream(dir_.file("networks")) << "ap add ssid=Home security=wpa2 passphrase=correct_horse\n";
  board_.reset();
  link_ = Link::spawn(link_options(dir_, {"--state", state_, "--board-script", dir_.file("networks")}));
  client_ = std::make_unique<matter::Client>(*link_);
  ASSERT_TRUE(wait_for_line(link_->log(), 'E', "MatterSrv", "Failed to start: 0x32")) << link_->log().tail();
  mainproc::WifiControl wifi(*link_);
  // Each change posts 4 events to a queue of 64 that nobody takes any more.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(wifi.connect("Home", "correct_horse", mainproc::WifiSecurity::Wpa2, kWait).status, 0) << i;
    ASSERT_EQ(wifi.disconnect(kWait).status, 0) << i;
  }
  client_->send(matter::commission());
  mainproc::CliClient cli(*link_);
  cli.spawn(kWait);
  cli.read_until("\r\n917>: ", kWait);
  EXPECT_EQ(shell_command(cli, "echo hi"), "hi\r\n");
  // The Commission frame was handled before the shell's frames: nothing came
  // of it. Its log line may reach the log after the shell's answer.
  EXPECT_EQ(link_->queued(ChannelId::Matter), 0u);
  EXPECT_TRUE(link_->alive());
  ASSERT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "Commission frame")) << link_->log().tail();
  EXPECT_EQ(count_lines(parse_log(link_->log().text()), 'D', "MatterSrv", "Commission frame"), 1u);
}

// The switch and the light mirror each other: one SwitchState back for a
// change, none for the same value; a commissioner's Toggle is reported.
TEST_F(MatterDevice, TheSwitchAndTheLightMirrorEachOther) {
  ASSERT_EQ(start(), (std::vector<Event>{switch_is(false), fabrics(0), ready()}));
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  client_->send(matter::switch_state(true));  // the same: no answer
  client_->send(matter::switch_state(false));
  EXPECT_EQ(next(), switch_is(false)) << "the repeated value brought a frame";
  commission_and_pase();
  EXPECT_EQ(board("matter toggle"), "ok toggle");
  EXPECT_EQ(next(), switch_is(true));
  EXPECT_EQ(board("matter off"), "ok off");
  EXPECT_EQ(next(), switch_is(false));
  EXPECT_EQ(board("matter read 1 6 0").rfind("matter value=false version=", 0), 0u);
}

// Commission: one PairingCodes frame whose codes carry the provisioned data,
// and the commissioning window open behind it.
TEST_F(MatterDevice, CommissionAnswersCodesOfTheProvisionedData) {
  start();
  client_->send(matter::commission());
  Event codes = next();
  ASSERT_EQ(codes.type, FrameType::PairingCodes);
  // The codes as the commissioner reads them; the reason when it cannot.
  std::string why;
  auto qr = matter_controller::decode_qr(codes.qr_code, &why);
  ASSERT_TRUE(qr) << codes.qr_code << ": " << why;
  EXPECT_EQ(qr->version, 0u);
  EXPECT_EQ(qr->vendor, kVendor);
  EXPECT_EQ(qr->product, kProduct);
  EXPECT_EQ(qr->flow, 0u);
  EXPECT_EQ(qr->rendezvous, 4u) << "on the network";
  EXPECT_EQ(qr->discriminator, kDiscriminator);
  EXPECT_EQ(qr->passcode, kPasscode);
  EXPECT_EQ(qr->padding, 0u);
  auto manual = matter_controller::decode_manual(codes.manual_code, &why);
  ASSERT_TRUE(manual) << codes.manual_code << ": " << why;
  EXPECT_EQ(codes.manual_code.size(), 13u) << "11 digits in groups of 4, 3 and 4";
  EXPECT_FALSE(manual->vendor_and_product);
  EXPECT_EQ(manual->short_discriminator, kDiscriminator >> 8u);
  EXPECT_EQ(manual->passcode, kPasscode);
  // The values an independent encoder gives for this data.
  EXPECT_EQ(codes.qr_code, "MT:-24J0AFN00KA0648G00");
  EXPECT_EQ(codes.manual_code, "3497-011-2332");
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "Matter", "\x08[SVR] Commissioning window open for 900 s"));
  ASSERT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("ok pase", 0), 0u);
  EXPECT_EQ(board("matter read 0 60 0").rfind("matter value=2 ", 0), 0u) << "the basic window is open";
  // What the device shows is what a person gives the commissioner: the
  // manual code as shown or without its hyphens, or the QR payload.
  std::string digits = codes.manual_code;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  for (const std::string& code : {codes.manual_code, digits, codes.qr_code}) {
    EXPECT_EQ(board("matter pase " + code).rfind("ok pase session=", 0), 0u) << code;
  }
  // A mistyped code is refused before anything reaches the device.
  EXPECT_EQ(board("matter pase 3497-011-2333"),
            "error pase: the manual pairing code 3497-011-2333 cannot be read: its check digit (the last) does not "
            "match the others (a mistyped digit?)");
  EXPECT_EQ(board("matter session?").rfind("matter session pase=", 0), 0u) << "the last session stays";
}

// PASE: a wrong passcode fails on both sides and starts nothing; the right
// one gives CommissionStatus Started. Without an open window there is none.
TEST_F(MatterDevice, PaseTakesOnlyTheRightPasscode) {
  start();
  EXPECT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("error pase: the device refused", 0), 0u)
      << "no window yet";
  client_->send(matter::commission());
  ASSERT_EQ(next().type, FrameType::PairingCodes);
  const std::string wrong = board("matter pase " + std::to_string(kPasscode + 1));
  EXPECT_EQ(wrong.rfind("error pase failed: the device's confirmation does not verify", 0), 0u) << wrong;
  EXPECT_TRUE(wait_for_line(link_->log(), 'E', "Matter", "\x08[SC] PASE: key confirmation failed"));
  EXPECT_EQ(board("matter read 1 6 0"), "error no session (run matter pase first)");
  EXPECT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("ok pase session=", 0), 0u);
  EXPECT_EQ(next(), status(CommissioningStatus::Started)) << "the first frame since the codes";
  EXPECT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "PASE established"));
  // The data model over the session.
  EXPECT_EQ(board("matter read 0 29 3").rfind("matter value=[1] ", 0), 0u) << "the parts of endpoint 0";
  EXPECT_EQ(board("matter read 0 29 0").rfind("matter value=[{0:22,1:1}] ", 0), 0u) << "Root Node";
  EXPECT_EQ(board("matter read 1 29 0").rfind("matter value=[{0:256,1:1}] ", 0), 0u) << "On/Off Light";
  EXPECT_EQ(board("matter read 1 3 1").rfind("matter value=2 ", 0), 0u) << "a visible indicator";
  EXPECT_EQ(board("matter read 0 40 8").rfind("matter value=\"rev C\" ", 0), 0u);
  EXPECT_EQ(board("matter write 1 6 16387 3"), "error status 0x87") << "StartUpOnOff 3 is out of range";
  EXPECT_EQ(board("matter write 1 6 16387 null"), "ok write");
  EXPECT_EQ(board("matter read 1 6 16387").rfind("matter value=null ", 0), 0u);
  EXPECT_EQ(board("matter write 1 6 0 true"), "error status 0x88") << "OnOff is not writable";
}

// Commissioning complete adds a fabric that outlives a restart; removing it
// counts down again.
TEST_F(MatterDevice, CommissioningAddsAFabricThatIsKept) {
  start();
  commission_fabric(1);
  EXPECT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "Commissioning complete"));
  EXPECT_EQ(board("matter read 0 62 3").rfind("matter value=1 ", 0), 0u);
  EXPECT_EQ(board("matter read 0 60 0").rfind("matter value=0 ", 0), 0u) << "the window closed";
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(false), fabrics(1), ready()}));
  EXPECT_EQ(board("matter connect 4097"), "ok connect session=1");
  EXPECT_EQ(board("matter remove-fabric 1"), "ok remove-fabric 1");
  EXPECT_EQ(next(), fabrics(0));
  EXPECT_EQ(board("matter on"), "error status 0x7e") << "the removed fabric's session ended with it";
}

// A fail-safe that runs out ends commissioning with Failed and adds nothing.
TEST_F(MatterDevice, AnExpiredFailSafeFailsCommissioning) {
  start();
  commission_and_pase();
  ASSERT_EQ(board("matter arm 1"), "ok arm 1");
  EXPECT_EQ(next(), status(CommissioningStatus::Failed));
  EXPECT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "Fail-safe expired"));
  EXPECT_EQ(board("matter complete"), "error status 0x7e") << "the PASE session went with the fail-safe";
  ASSERT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("ok pase", 0), 0u);
  EXPECT_EQ(next(), status(CommissioningStatus::Started));
  ASSERT_EQ(board("matter arm 60"), "ok arm 60");
  ASSERT_EQ(board("matter expire"), "ok expire");
  EXPECT_EQ(next(), status(CommissioningStatus::Failed));
  EXPECT_EQ(board("matter read 0 62 3"), "error status 0x7e");
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(false), fabrics(0), ready()}));
}

// StartUpOnOff is kept: null keeps the stored light, off switches it off at
// the next start (reported before BackendReady).
TEST_F(MatterDevice, TheStartUpBehaviourIsKeptAcrossARestart) {
  start();
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  client_->send(matter::startup_mode(255));
  EXPECT_TRUE(wait_for_line(link_->log(), 'D', "MatterSrv", "SwitchStartupMode frame"));
  // The light's last change goes after the mode's: both are stored when it comes.
  client_->send(matter::switch_state(false));
  EXPECT_EQ(next(), switch_is(false));
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(true), fabrics(0), ready()})) << "null keeps the light on";
  client_->send(matter::startup_mode(0));
  client_->send(matter::switch_state(false));
  EXPECT_EQ(next(), switch_is(false));
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(false), switch_is(false), fabrics(0), ready()}))
      << "off: switched off during start-up, then the state";
}

// Reset removes the fabrics (counting down) and the stored Matter objects;
// the next start is a fresh device.
TEST_F(MatterDevice, ResetLeavesAFreshDevice) {
  start();
  commission_fabric(1);
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  ASSERT_EQ(board("matter session?").rfind("matter session operational=", 0), 0u);
  client_->send(matter::reset());
  EXPECT_EQ(next(), fabrics(0));
  EXPECT_TRUE(wait_for_line(link_->log(), 'I', "Matter", "\x08[DL] Performing factory reset"));
  // The commissioner's session ended with the device's.
  EXPECT_EQ(board("matter session?"), "matter session none");
  EXPECT_EQ(board("matter read 1 6 0"), "error no session (run matter pase first)");
  // The configuration and the key-value store go; factory data and counters stay.
  EXPECT_TRUE(eventually([&] {
    const std::string objects = board("nvm3 objects?");
    return objects.find("0x873") == std::string::npos && objects.find("0x875") == std::string::npos;
  })) << board("nvm3 objects?");
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(false), fabrics(0), ready()}));
}

// A commissioning window that cannot open (here the stored verifier has the
// wrong size) has no codes that work: the main processor is told that
// commissioning failed, and gets no PairingCodes.
TEST_F(MatterDevice, AWindowThatDoesNotOpenIsReportedFailedWithoutCodes) {
  provision([](std::vector<keystore::Record>& records) {
    for (keystore::Record& r : records) {
      if (r.type == 14 && r.id == 1) r.data.resize(96);
    }
  });
  start();
  client_->send(matter::commission());
  EXPECT_EQ(next(), status(CommissioningStatus::Failed));
  EXPECT_TRUE(wait_for_line(link_->log(), 'E', "Matter", "\x08[SVR] Failed to open the commissioning window: 2f"));
  EXPECT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("error pase", 0), 0u);
}

// A light state that cannot be stored is not taken: the switch is answered
// with the light's own state, a commissioner's command with a failure, and
// the light comes up after a restart in the state it reported.
TEST_F(MatterDevice, ALightStateThatCannotBeStoredIsNotTaken) {
  start();
  client_->send(matter::startup_mode(255));  // the stored light comes up
  client_->send(matter::switch_state(true));
  EXPECT_EQ(next(), switch_is(true));
  ASSERT_EQ(board("nvm3 fail writeData ECODE_NVM3_ERR_WRITE_FAILED 1"), "ok");
  client_->send(matter::switch_state(false));
  EXPECT_EQ(next(), switch_is(true)) << "the light stayed on";
  EXPECT_TRUE(wait_for_line(link_->log(), 'E', "Matter", "\x08[SVR] Failed to persist attribute: ac"));
  commission_and_pase();
  ASSERT_EQ(board("nvm3 fail writeData ECODE_NVM3_ERR_WRITE_FAILED 1"), "ok");
  EXPECT_EQ(board("matter off"), "error status 0x01");
  EXPECT_EQ(board("matter read 1 6 0").rfind("matter value=true ", 0), 0u);
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(true), fabrics(0), ready()}));
}

// Every frame the main processor may send, at the link's full rate, mixed
// with a commissioner's traffic and a Reset (seeded; the seed is printed on
// failure): the device keeps running, the light ends in the switch state
// sent last, and what the Reset erased stays erased: no fabric, no
// configuration, only light attributes stored after it.
TEST_F(MatterDevice, AFloodOfEveryFrameKeepsTheLightInStepAndTheResetDone) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  start();
  // As many fabrics as the device takes: the Reset removes each one.
  for (uint8_t n = 1; n <= 5; ++n) commission_fabric(n);
  ASSERT_EQ(board("matter connect 4097").rfind("ok connect", 0), 0u);
  constexpr size_t kFrames = 1200;
  const size_t reset_at = kFrames / 3 + rng() % (kFrames / 3);
  const size_t initialization_at = rng() % kFrames;
  std::vector<Bytes> frames;
  bool last_on = false;
  for (size_t i = 0; i < kFrames; ++i) {
    // Around the Reset only switch states: the burst that fills a queue.
    const unsigned pick = i + 40 >= reset_at && i <= reset_at + 400 ? 0 : rng() % 100;
    if (i == reset_at) {
      frames.push_back(matter::reset());
    } else if (i == initialization_at) {
      frames.push_back(matter::initialization(4, "rev D", {}));
    } else if (pick < 80) {
      last_on = rng() % 2 != 0;
      frames.push_back(matter::switch_state(last_on));
    } else if (pick < 90) {
      frames.push_back(matter::startup_mode(static_cast<uint8_t>(rng() % 4 == 3 ? 255 : rng() % 3)));
    } else if (pick < 96) {
      frames.push_back(matter::commission());
    } else {
      frames.push_back(matter::frame_of_type(pick % 2 == 0 ? 256 : 263));
    }
  }
  // The light's start-up mode none, then the last word on the switch.
  frames.push_back(matter::startup_mode(255));
  last_on = rng() % 2 != 0;
  frames.push_back(matter::switch_state(last_on));

  struct Joined : std::thread {
    using std::thread::thread;
    ~Joined() {
      if (joinable()) join();
    }
  };
  Joined commissioner([&, words_seed = rng()] {
    std::mt19937 words(words_seed);
    const char* kWords[] = {"matter read 1 6 0", "matter toggle", "matter session?", "matter read 0 40 8",
                            "matter connect 4097"};
    try {
      for (int i = 0; i < 60; ++i) {
        const unsigned pick = words() % 6;
        (void)board(pick == 5 ? "matter pase " + std::to_string(kPasscode) : std::string(kWords[pick]));
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "commissioner: " << e.what();
    }
  });
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == frames.size() * 9 / 10) commissioner.join();  // the last tenth without it
    client_->send(frames[i]);
  }

  // The shell's answer comes after the link has handed every Matter frame
  // over; a commissioner's read, queued behind the work that carries them
  // out, then sees the light they left.
  mainproc::CliClient cli(*link_);
  cli.spawn(kWait);
  cli.read_until("\r\n917>: ", kWait);
  EXPECT_EQ(shell_command(cli, "echo hi"), "hi\r\n");
  client_->send(matter::commission());
  EXPECT_EQ(shell_command(cli, "echo hi"), "hi\r\n");
  ASSERT_EQ(board("matter pase " + std::to_string(kPasscode)).rfind("ok pase", 0), 0u);
  EXPECT_EQ(board("matter read 1 6 0").rfind(std::string("matter value=") + (last_on ? "true " : "false "), 0), 0u);
  EXPECT_TRUE(link_->alive());
  EXPECT_EQ(link_->log().text().find("[CRASH]"), std::string::npos);

  // The store: no configuration object, and the key-value store holds light
  // attributes only (no fabric).
  std::istringstream objects(board("nvm3 objects?").substr(std::string("nvm3 objects ").size()));
  std::string entry;
  while (std::getline(objects, entry, ';')) {
    const unsigned long key = std::stoul(entry, nullptr, 16);
    EXPECT_NE(key & 0xFFF00, 0x87300u) << entry;
    if ((key & 0xFFF00) == 0x87500 && key != 0x87500) {
      const std::string data = board("nvm3 read " + std::to_string(key));
      EXPECT_EQ(data.rfind("nvm3 data " + std::string("672F612F"), 0), 0u) << entry << " holds " << data;  // "g/a/"
    }
  }
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(last_on), fabrics(0), ready()}));
}

// Fault injection: each NVM3 call the firmware makes during commissioning
// and a SwitchState, then during a Reset, fails once in turn (one device run
// per call). Nothing the commissioner or the main processor was told is
// done may be missing after a restart, nothing refused may be there, and a
// Reset always ends with the store of a fresh device.
class MatterStoreFaults : public MatterDevice {
 protected:
  // A device whose Matter objects are those of its first start.
  std::vector<Event> fresh_start() {
    if (link_) link_->stop();
    link_.reset();
    std::filesystem::remove(state_ + "/nvm3.bin");
    return start();
  }
  bool fail_nth(unsigned n) {
    return board("nvm3 fail-nth " + std::to_string(n) + " ECODE_NVM3_ERR_WRITE_FAILED") == "ok";
  }
  // True while the armed call has not come yet.
  bool fault_pending() { return board("nvm3 fail-nth?") != "nvm3 fail-nth 0"; }
  // No configuration or key-value object: what a Reset leaves.
  std::string matter_objects() {
    std::istringstream objects(board("nvm3 objects?").substr(std::string("nvm3 objects ").size()));
    std::string entry, found;
    while (std::getline(objects, entry, ';')) {
      const unsigned long base = std::stoul(entry, nullptr, 16) & 0xFFF00;
      if (base == 0x87300 || base == 0x87500) found += entry + ";";
    }
    return found;
  }
};

// With no fabric yet, and with one whose list the commit must find and
// rewrite.
class MatterCommissioningFaults : public MatterStoreFaults, public testing::WithParamInterface<unsigned> {};

TEST_P(MatterCommissioningFaults, CommissioningAndASwitchStateNeverLoseWhatWasAcknowledged) {
  const uint8_t before = static_cast<uint8_t>(GetParam());
  for (unsigned nth = 1;; ++nth) {
    SCOPED_TRACE("the NVM3 call failed: " + std::to_string(nth));
    fresh_start();
    client_->send(matter::startup_mode(255));  // the stored light comes up
    client_->send(matter::switch_state(true));
    ASSERT_EQ(next(), switch_is(true));
    client_->send(matter::switch_state(false));
    ASSERT_EQ(next(), switch_is(false));
    for (uint8_t n = 1; n <= before; ++n) commission_fabric(n);
    ASSERT_TRUE(fail_nth(nth));
    commission_and_pase();
    ASSERT_EQ(board("matter arm 60"), "ok arm 60");
    const bool completed = board("matter complete").rfind("ok complete", 0) == 0;
    if (completed) {
      EXPECT_EQ(next(), status(CommissioningStatus::Complete));
      EXPECT_EQ(next(), fabrics(before + 1));
    }
    client_->send(matter::switch_state(true));
    const Event answer = next();
    ASSERT_EQ(answer.type, FrameType::SwitchState);
    const bool reached = !fault_pending();
    ASSERT_TRUE(fail_nth(0));
    const uint8_t kept = static_cast<uint8_t>(before + (completed ? 1 : 0));
    EXPECT_EQ(start(), (std::vector<Event>{switch_is(answer.switch_on), fabrics(kept), ready()}))
        << "complete " << completed << ", light " << answer.switch_on;
    for (uint8_t n = 0; n < kept; ++n) {
      EXPECT_EQ(board("matter connect " + std::to_string(4097 + n)).rfind("ok connect", 0), 0u) << int(n);
    }
    if (!reached || HasFailure()) break;  // every call of the steps has failed once
  }
}
INSTANTIATE_TEST_SUITE_P(FabricsBefore, MatterCommissioningFaults, testing::Values(0u, 1u),
                         [](const auto& info) { return info.param == 0 ? "NoFabric" : "OneFabric"; });

// The Reset's calls are many (every key of the store is looked up): four
// shards of them, each its own test, so that they run side by side.
class MatterResetFaults : public MatterStoreFaults, public testing::WithParamInterface<unsigned> {};
constexpr unsigned kResetFaultShards = 4;

TEST_P(MatterResetFaults, AResetAlwaysLeavesAFreshStore) {
  fresh_start();
  bool on = false;
  for (unsigned nth = 1 + GetParam();; nth += kResetFaultShards) {
    SCOPED_TRACE("the NVM3 call failed: " + std::to_string(nth));
    commission_fabric(1);
    on = !on;  // a change each round: the reset keeps the light as it is
    client_->send(matter::switch_state(on));
    EXPECT_EQ(next(), switch_is(on));
    ASSERT_TRUE(fail_nth(nth));
    client_->send(matter::reset());
    EXPECT_EQ(next(), fabrics(0));
    // The codes come after the work behind the reset: it has ended.
    client_->send(matter::commission());
    EXPECT_EQ(next().type, FrameType::PairingCodes);
    const bool reached = !fault_pending();
    ASSERT_TRUE(fail_nth(0));
    EXPECT_EQ(matter_objects(), "");
    if (!reached || HasFailure()) break;
  }
  EXPECT_EQ(start(), (std::vector<Event>{switch_is(false), fabrics(0), ready()}));
}
INSTANTIATE_TEST_SUITE_P(Shards, MatterResetFaults, testing::Range(0u, kResetFaultShards), [](const auto& info) {
  return "CallsFrom" + std::to_string(1 + info.param) + "Every" + std::to_string(kResetFaultShards);
});

// Identify blinks the status light orange, and it goes dark at the end.
TEST_F(MatterDevice, IdentifyBlinksTheStatusLight) {
  constexpr unsigned kFull = 59765, kOrangeG = 39843;
  start();
  commission_and_pase();
  board("led-history-clear");
  ASSERT_EQ(board("matter identify 2"), "ok identify 2");
  std::vector<Light> h;
  ASSERT_TRUE(eventually([&] {
    h = parse_led_history(board("led-history?"));
    return h.size() >= 3 && !h.back().on &&
           std::any_of(h.begin(), h.end(), [&](const Light& l) { return lit(l, kFull, kOrangeG, 0); });
  })) << board("led-history?");
  size_t first = 0;
  while (!lit(h[first], kFull, kOrangeG, 0)) ++first;
  // Orange and dark by turns, 500 ticks each; after about 2 s the light is off.
  for (size_t i = first; i + 1 < h.size(); ++i) {
    const bool dark = h[i].r == 0 && h[i].g == 0 && h[i].b == 0;
    EXPECT_TRUE((i - first) % 2 == 0 ? lit(h[i], kFull, kOrangeG, 0) : dark) << "change " << i;
  }
  EXPECT_GE(h.back().tick - h[first].tick, 1500u);
  EXPECT_LE(h.back().tick - h[first].tick, 2600u);
  EXPECT_EQ(link_->queued(ChannelId::Matter), 0u) << "nothing on the channel";
}

// What each cluster instance accepts, generates and records, as the data
// model defines it (ids in decimal, in the order the node lists them).
struct ClusterLists {
  unsigned endpoint;
  unsigned cluster;
  const char* accepted;
  const char* generated;
  const char* events;
};
constexpr ClusterLists kClusterLists[] = {
    {0, 0x001D, "[]", "[]", "[]"},                          // Descriptor
    {0, 0x001F, "[]", "[]", "[0]"},                         // Access Control: AccessControlEntryChanged
    {0, 0x0028, "[]", "[]", "[0,1,2,3]"},                   // Basic Information: StartUp ... ReachableChanged
    {0, 0x0030, "[0,2,4]", "[1,3,5]", "[]"},                // General Commissioning and its responses
    {0, 0x0033, "[0,1]", "[2]", "[3]"},                     // General Diagnostics: TimeSnapshotResponse, BootReason
    {0, 0x003C, "[0,2]", "[]", "[]"},                       // Administrator Commissioning
    {0, 0x003E, "[0,2,4,6,7,9,10,11]", "[1,3,5,8]", "[]"},  // Operational Credentials
    {0, 0x003F, "[0,1,3,4]", "[2,5]", "[]"},                // Group Key Management
    {1, 0x0003, "[0,64]", "[]", "[]"},                      // Identify
    {1, 0x0004, "[0,1,2,3,4,5]", "[0,1,2,3]", "[]"},        // Groups
    {1, 0x0006, "[0,1,2,64,65,66]", "[]", "[]"},            // On/Off
    {1, 0x001D, "[]", "[]", "[]"},                          // Descriptor
};

// A commissioner reads the lists the stack makes from the tables on every
// cluster of both endpoints.
TEST_F(MatterDevice, EveryClusterListsItsCommandsAndEvents) {
  start();
  commission_and_pase();
  for (const ClusterLists& c : kClusterLists) {
    const std::string path = std::to_string(c.endpoint) + " " + std::to_string(c.cluster) + " ";
    for (const auto& [attribute, expected] :
         {std::pair<unsigned, const char*>{65529, c.accepted}, {65528, c.generated}, {65530, c.events}}) {
      const std::string got = board("matter read " + path + std::to_string(attribute));
      EXPECT_EQ(got.rfind("matter value=" + std::string(expected) + " version=", 0), 0u)
          << "endpoint " << c.endpoint << " cluster " << c.cluster << " list " << attribute << ": " << got;
    }
  }
  // The attribute list: the cluster's entries, then the global lists.
  EXPECT_EQ(board("matter read 1 6 65531")
                .rfind("matter value=[0,16384,16385,16386,16387,65532,65533,65528,65529,65530,65531] ", 0),
            0u);
  EXPECT_EQ(board("matter read-event 0 40 4"), "error status 0xc7") << "no such event";
  EXPECT_EQ(board("matter read-event 1 6 0"), "error status 0xc7") << "On/Off has no events";
}

struct NodeEvent {
  uint64_t number, priority, endpoint, cluster, event;
  std::string fields;
};

// The events of a `matter read-event` answer.
std::vector<NodeEvent> parse_events(const std::string& answer) {
  static const std::regex one(R"(\{0:(\d+),1:(\d+),2:\d+,3:(\d+),4:(\d+),5:(\d+),6:\{([^}]*)\}\})");
  if (answer.rfind("matter events=[", 0) != 0) throw std::runtime_error("not an event answer: " + answer);
  std::vector<NodeEvent> out;
  for (std::sregex_iterator it(answer.begin(), answer.end(), one), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.push_back(
        {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]), std::stoull(m[5]), m[6]});
  }
  return out;
}

// Each start records StartUp (with the software version) and BootReason
// (unspecified), numbered above everything an earlier run gave out; a Reset
// records ShutDown, read by the next commissioner.
TEST_F(MatterDevice, TheNodesOwnEventsAreNumberedAboveEveryEarlierRuns) {
  std::optional<uint64_t> previous;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    start();
    commission_and_pase();
    const std::vector<NodeEvent> startUp = parse_events(board("matter read-event 0 40 0"));
    ASSERT_EQ(startUp.size(), 1u);
    EXPECT_EQ(startUp[0].priority, 2u) << "critical";
    EXPECT_EQ(startUp[0].endpoint, 0u);
    EXPECT_EQ(startUp[0].cluster, 40u);
    EXPECT_EQ(startUp[0].event, 0u);
    const std::string version = board("matter read 0 40 9");
    EXPECT_EQ(version.rfind("matter value=" + startUp[0].fields.substr(2) + " ", 0), 0u)
        << startUp[0].fields << " against " << version;
    const std::vector<NodeEvent> boot = parse_events(board("matter read-event 0 51 3"));
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot[0].fields, "0:0") << "the boot reason is unspecified";
    EXPECT_GT(boot[0].number, startUp[0].number);
    if (previous) {
      EXPECT_GT(startUp[0].number, *previous);
    }
    previous = boot[0].number;
  }
  EXPECT_EQ(parse_events(board("matter read-event 0 40 1")).size(), 0u) << "no shut-down yet";
  commission_fabric(1);
  client_->send(matter::reset());
  EXPECT_EQ(next(), fabrics(0));
  ASSERT_TRUE(wait_for_line(link_->log(), 'I', "Matter", "\x08[DL] Performing factory reset"));
  commission_and_pase();
  const std::vector<NodeEvent> shutDown = parse_events(board("matter read-event 0 40 1"));
  ASSERT_EQ(shutDown.size(), 1u);
  EXPECT_EQ(shutDown[0].fields, "");
  EXPECT_GT(shutDown[0].number, *previous);
  EXPECT_EQ(parse_events(board("matter read-event 0 40 0 " + std::to_string(shutDown[0].number))).size(), 0u)
      << "the lowest number leaves out the older StartUp";
}

// `mainproc matter`: the Matter side started from the command line, the
// pairing codes printed with the QR code drawn, the switch flipped.
TEST(MatterTool, StartsPrintsTheCodesAndFlipsTheSwitch) {
  TempDir dir;
  const std::string command = std::string(E2E_MAINPROC) + " matter --firmware " + firmware_path() +
                              " --timeout 30000 --hardware 2:rev-B switch on commission </dev/null >" +
                              dir.file("out") + " 2>" + dir.file("err");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir.file("out"));
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.rfind("switch off\nfabrics 0\nbackend ready\nswitch on\npairing qr=MT:", 0), 0u) << out;
  const size_t codes = out.find("pairing qr=");
  ASSERT_NE(codes, std::string::npos);
  std::istringstream lines(out.substr(codes));
  std::string line;
  std::getline(lines, line);
  std::string why;
  auto qr = matter_controller::decode_qr(line.substr(11, line.find(' ', 11) - 11), &why);
  ASSERT_TRUE(qr) << line << ": " << why;
  EXPECT_EQ(qr->vendor, 0xFFF1u) << "a freshly provisioned device";
  size_t drawn = 0;
  // Two module rows a line; the quiet zone's light makes the first and last lines blocks.
  while (std::getline(lines, line) && (line.rfind("  \u2588", 0) == 0 || line.rfind("  \u2580", 0) == 0)) ++drawn;
  EXPECT_EQ(drawn, (21u + 4 + 1) / 2) << out;
}

// `mainproc matter`'s lines on standard input: a wrong one is refused with
// one line that names the word, and the tool goes on.
TEST(MatterTool, AWrongLineNamesItsWord) {
  TempDir dir;
  std::ofstream(dir.file("in")) << "switch maybe\nstartup sideways\nreset now\nswitch\nfly\n";
  const std::string command = std::string(E2E_MAINPROC) + " matter --firmware " + firmware_path() +
                              " --timeout 30000 <" + dir.file("in") + " >" + dir.file("out") + " 2>" + dir.file("err");
  ASSERT_EQ(std::system(command.c_str()), 0) << file_text(dir.file("err"));
  const std::string commands = " (commands: commission | switch on|off | startup off|on|toggle|none | reset)\n";
  const std::string err = file_text(dir.file("err"));
  const std::string refused = "mainproc: switch takes on|off, not \"maybe\"" + commands +
                              "mainproc: startup takes off|on|toggle|none, not \"sideways\"" + commands +
                              "mainproc: reset takes nothing, not \"now\"" + commands +
                              "mainproc: switch takes on|off" + commands + "mainproc: unknown command \"fly\"" +
                              commands;
  ASSERT_GE(err.size(), refused.size()) << err;
  EXPECT_EQ(err.substr(err.size() - refused.size()), refused) << err;
}

}  // namespace
}  // namespace e2e
