// The device I/O services from the outside: input events on channel Input
// as the board's buttons, switch and encoder move; the status light's PWM
// duties and their timing (in kernel ticks) for StatusLights commands; the
// firmware-update signal with Start held at boot; the device information on
// channel SlInfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/devio.h"
#include "mainproc/link.h"

namespace e2e {
namespace {

using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::InputButton;
using mainproc::InputEvent;
using mainproc::Link;
using mainproc::Preset;
using mainproc::Rgb;

constexpr int kHaltCode = 42;
constexpr uint16_t kFull = 59765;  // the duty of 255

// Asks the board for the light's history until `done` holds for it.
template <typename Done>
std::vector<Light> wait_history(BoardClient& board, Done done) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto changes = parse_led_history(board.command("led-history?"));
    if (done(changes)) return changes;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the light did not get there: " << board.command("led-history?");
      return changes;
    }
    std::this_thread::sleep_for(Millis(20));
  }
}

// The changes from `first` to `last` came `period` ticks apart. In real time
// a busy host delays single steps (the ticks it owes the core then arrive in
// a burst, and the next step comes early by as much), so the typical
// interval is checked: the median.
void expect_period(const std::vector<Light>& h, size_t first, size_t last, unsigned period) {
  ASSERT_LT(last, h.size());
  std::vector<uint64_t> intervals;
  for (size_t i = first + 1; i <= last; ++i) intervals.push_back(h[i].tick - h[i - 1].tick);
  std::sort(intervals.begin(), intervals.end());
  EXPECT_NEAR(static_cast<double>(intervals[intervals.size() / 2]), period, std::max(1.0, period / 20.0))
      << "median ticks between changes " << first << " and " << last;
}

// The changes that show a whole white: the firmware writes the three duties
// one by one, and on a busy host a tick may pass between two of those
// writes, leaving a half-written colour in the history.
std::vector<Light> whole_whites(const std::vector<Light>& h) {
  std::vector<Light> out;
  for (const Light& l : h) {
    if (l.r == l.g && l.g == l.b) out.push_back(l);
  }
  return out;
}

std::string write_script(const TempDir& dir, const std::string& text) {
  std::string path = dir.file("board-script");
  std::ofstream(path) << text;
  return path;
}

InputEvent read_input(Link& link) {
  auto payload = link.recv(ChannelId::Input, kWait);
  if (!payload) throw std::runtime_error("no Input frame; log:\n" + link.log().tail());
  auto event = mainproc::parse_input_event(*payload);
  if (!event) throw std::runtime_error("malformed Input frame " + mainproc::hex_string(*payload));
  return *event;
}

// The next event other than the report of the switch position the board
// starts in (Wendo), which the firmware sends once before and once as the
// link comes up; these tests never move the switch there.
InputEvent next_input(Link& link) {
  for (;;) {
    InputEvent e = read_input(link);
    if (!(e == InputEvent::to_position(mainproc::SwitchPosition::Wendo))) return e;
  }
}

class DeviceIo : public testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    link_ = Link::spawn(link_options(dir_, std::move(args)));
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
    ASSERT_TRUE(link_->wait_ready(ChannelId::Input, kWait)) << link_->log().tail();
    ASSERT_TRUE(link_->wait_ready(ChannelId::StatusLights, kWait)) << link_->log().tail();
  }
  void board(const std::string& line) { ASSERT_EQ(board_->command(line), "ok") << line; }
  InputEvent next_input() { return e2e::next_input(*link_); }
  void lights(const Bytes& command) { link_->send(ChannelId::StatusLights, command); }

  TempDir dir_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<BoardClient> board_;
};

// ------------------------------------------------------------------ input --

TEST_F(DeviceIo, ButtonsGiveTheirFramesAfterTheDebounceAndABounceGivesNone) {
  start();
  board("button ok press");
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Ok));
  board("button ok release");
  EXPECT_EQ(next_input(), InputEvent::release(InputButton::Ok));
  // 4 ms down is well inside the 22 ms it takes to count a press: nothing.
  // What Back does afterwards is the next frame.
  board("button ok pulse 4");
  board("button back press");
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Back));
  // Pressed together (Back first), reported in table order: Ok, then Back.
  board("button back release");
  EXPECT_EQ(next_input(), InputEvent::release(InputButton::Back));
  board("button back,ok press");
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Ok));
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Back));
}

TEST_F(DeviceIo, TheSwitchReportsOnlyThePositionItEnters) {
  start();
  board("switch status");
  EXPECT_EQ(next_input(), InputEvent::to_position(mainproc::SwitchPosition::Status));
  board("switch apps");
  EXPECT_EQ(next_input(), InputEvent::to_position(mainproc::SwitchPosition::Apps));
  board("button start press");
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Start)) << "nothing for leaving Status";
}

// The encoder's movement arrives whole, however it is cut into frames; a
// burst far beyond the 32-event queue loses none of it.
TEST_F(DeviceIo, EncoderMovementArrivesWholeEvenInABurst) {
  start();
  board("encoder -1");
  EXPECT_EQ(next_input(), InputEvent::turn(-1));
  for (int total : {3, 2000}) {
    board("encoder " + std::to_string(total));
    board("encoder " + std::to_string(-total / 2));
    int sum = 0;
    int expected = total - total / 2;
    while (sum != expected) {
      InputEvent e = next_input();
      ASSERT_EQ(e.device, mainproc::InputDevice::Encoder) << mainproc::describe(e);
      sum += e.encoder_delta;
    }
  }
  // The longest turns one word takes, either way.
  for (int total : {32767, -32768}) {
    board("encoder " + std::to_string(total));
    int sum = 0;
    while (sum != total) {
      InputEvent e = next_input();
      ASSERT_EQ(e.device, mainproc::InputDevice::Encoder) << mainproc::describe(e);
      sum += e.encoder_delta;
      ASSERT_EQ(sum < 0, total < 0) << "the movement wrapped: " << sum;
    }
  }
  board("button ok press");
  EXPECT_EQ(next_input(), InputEvent::press(InputButton::Ok)) << "no encoder movement beyond what was turned";
}

// The main processor stops reading: once the link has timed out for good,
// the input service drops the event it was sending (one warning) instead of
// retrying for ever, and goes on taking events.
TEST_F(DeviceIo, AnEventBeingSentWhenTheLinkTimesOutIsDropped) {
  start();
  board("encoder 1");
  EXPECT_EQ(next_input(), InputEvent::turn(1));
  link_->pause_reading();
  size_t from = link_->log().size();
  // Turning on until the link gives up: the wire's buffers fill, and from
  // then on the service is always retrying a send when the link times out.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!wait_for_line(link_->log(), 'W', "InputSrv", "Link down, input event dropped", Millis(0), from)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << link_->log().tail();
    board("encoder 1");
  }
  board("button ok press");
  board("button ok release");
  EXPECT_EQ(count_lines(parse_log(link_->log().text().substr(from)), 'W', "InputSrv", "Link down, input event dropped"),
            1u);
}

// ---------------------------------------------------------- status lights --

TEST_F(DeviceIo, StaticColourAndBrightnessAsPwmDuties) {
  start();
  EXPECT_FALSE(parse_led_history(board_->command("led-history?")).back().on) << "dark until the first command";
  lights(mainproc::status_lights_run_preset(Preset::StaticColor, Rgb{0xFF, 0, 0}));
  wait_history(*board_, [](auto& h) { return lit(h.back(), kFull, 0, 0); });
  lights(mainproc::status_lights_set_brightness(0.5f));
  wait_history(*board_, [](auto& h) { return lit(h.back(), 14062, 0, 0); });
  EXPECT_EQ(mainproc::light_duty(mainproc::light_scaled(255, 0.5f)), 14062);
  // Brightness 0 darkens every duty while the preset keeps running; raising
  // it shows the colour again at once.
  lights(mainproc::status_lights_set_brightness(0.0f));
  wait_history(*board_, [](auto& h) { return lit(h.back(), 0, 0, 0); });
  lights(mainproc::status_lights_set_brightness(1.0f));
  wait_history(*board_, [](auto& h) { return lit(h.back(), kFull, 0, 0); });
  lights(mainproc::status_lights_run_preset(Preset::Off, Rgb{}));
  wait_history(*board_, [](auto& h) { return !h.back().on; });
}

// Blink: the colour at once, dark 500 ticks later, the colour again 500
// ticks after that. A second Blink restarts in the colour.
TEST_F(DeviceIo, BlinkAlternatesEvery500Ticks) {
  start();
  board("led-history-clear");
  lights(mainproc::status_lights_run_preset(Preset::Blink, Rgb{0, 0xFF, 0}));
  auto h = wait_history(*board_, [](auto& h) { return h.size() >= 10; });
  ASSERT_GE(h.size(), 10u);
  EXPECT_TRUE(lit(h[1], 0, 0, 0) || lit(h[1], 0, kFull, 0));
  // Entry 1 may be the PWM starting before the first duty: find the first green.
  size_t first = 1;
  while (first < h.size() && !lit(h[first], 0, kFull, 0)) ++first;
  ASSERT_LT(first + 7, h.size());
  for (size_t i = first; i < first + 7; ++i) {
    EXPECT_TRUE(lit(h[i + 1], 0, (i - first) % 2 == 0 ? 0 : kFull, 0)) << "change " << i + 1;
  }
  expect_period(h, first, first + 7, 500);
  board("led-history-clear");
  lights(mainproc::status_lights_run_preset(Preset::Blink, Rgb{0, 0, 0xFF}));
  // The duties are written one by one, so on a busy host the history may
  // show green half turned to blue (dark) first. A Blink that started dark
  // would show blue no sooner than 500 ticks after the command, which came
  // after the clear (entry 0).
  auto blue = [](const Light& l) { return lit(l, 0, 0, kFull); };
  auto again =
      wait_history(*board_, [&](auto& h) { return h.size() >= 2 && std::any_of(h.begin() + 1, h.end(), blue); });
  ASSERT_GE(again.size(), 2u);
  auto first_blue = std::find_if(again.begin() + 1, again.end(), blue);
  ASSERT_NE(first_blue, again.end());
  EXPECT_LT(first_blue->tick - again[0].tick, 500u) << "a new Blink starts lit";
}

// Fade: a step every 10 ticks, level 1 to 128 and back; white goes up from
// 2/256 of full. In real time a busy host may deliver owed ticks in a burst,
// so a level may be skipped: every change shown is a level of the fade, and
// they rise.
TEST_F(DeviceIo, FadeStepsEvery10TicksThroughItsLevels) {
  start();
  board("led-history-clear");
  lights(mainproc::status_lights_run_preset(Preset::Fade, Rgb{0xFF, 0xFF, 0xFF}));
  auto h = whole_whites(wait_history(*board_, [](auto& h) { return whole_whites(h).size() >= 100; }));
  size_t first = 1;
  while (first < h.size() && h[first].r == 0) ++first;
  ASSERT_LT(first + 90, h.size());
  auto level_of = [](unsigned duty) {
    for (unsigned level = 1; level <= 128; ++level) {
      if (mainproc::light_duty(static_cast<uint8_t>((255u * level + 64u) / 128u)) == duty) return level;
    }
    return 0u;
  };
  unsigned previous = 0;
  for (size_t i = first; i < first + 8; ++i) {
    unsigned level = level_of(h[i].r);
    EXPECT_TRUE(h[i].on && level > previous) << "change " << i << ": r=" << h[i].r << " after level " << previous;
    previous = level;
  }
  EXPECT_LE(level_of(h[first].r), 2u) << "the fade starts at its lowest level";
  expect_period(h, first, first + 90, 10);
}

struct BadCommand {
  const char* name;
  Bytes payload;
  const char* crash;
};

void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.name; }

class StatusLightsCrash : public testing::TestWithParam<BadCommand> {};

// Commands the service cannot follow stop the system.
TEST_P(StatusLightsCrash, StopsTheSystem) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir, {"--exit-on-halt", std::to_string(kHaltCode)}));
  ASSERT_TRUE(link->wait_ready(ChannelId::StatusLights, kWait)) << link->log().tail();
  link->send(ChannelId::StatusLights, GetParam().payload);
  auto status = link->wait_exit(kWait);
  ASSERT_TRUE(status) << link->log().tail();
  EXPECT_EQ(status->code(), kHaltCode);
  link->log().finish();  // the crash report may still be in the pipe
  EXPECT_NE(link->log().text().find(std::string("[CRASH]")), std::string::npos);
  EXPECT_NE(link->log().text().find(GetParam().crash), std::string::npos) << link->log().tail();
}

Bytes with_id(uint8_t id) {
  Bytes b = mainproc::status_lights_run_preset(Preset::StaticColor, Rgb{1, 2, 3});
  b[8] = id;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    DeviceIo, StatusLightsCrash,
    testing::Values(BadCommand{"ElevenBytes", Bytes(11, 0), "vexu_assert failed"},
                    BadCommand{"Preset5", mainproc::status_lights_run_preset(5, Rgb{}), "vexu_check failed"},
                    BadCommand{"CommandId2", with_id(2), "vexu_check failed"},
                    BadCommand{"CommandId255", with_id(255), "vexu_check failed"},
                    BadCommand{"Brightness1_5", mainproc::status_lights_set_brightness(1.5f), "vexu_check failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ start-up DFU hook --

constexpr unsigned kOrangeG = 38671;

// Whether the light ever showed red. A colour is written one duty at a time,
// red first, so orange after dark passes through red (across a tick, on a
// busy host): a red that orange completes does not count.
bool shown_red(const std::vector<Light>& h) {
  for (size_t i = 0; i < h.size(); ++i) {
    if (lit(h[i], kFull, 0, 0) && (i + 1 == h.size() || !lit(h[i + 1], kFull, kOrangeG, 0))) return true;
  }
  return false;
}

// No peer on the link: it never comes up. Orange blinks (500 ticks on, 500
// off) until 3000 ticks have passed, then the light stays red. Virtual time:
// nothing outside waits on the firmware, so the ticks are exact.
// A script pasted into the board endpoint: its comment lines have no answer,
// so each answer is its command's.
TEST(BoardEndpoint, ACommentLineIsSkippedAsInABoardScript) {
  FirmwareProcess fw({.args = {}});
  EXPECT_EQ(fw.board().command("# the encoder, then a look\n  # indented\nencoder 3"), "ok");
  EXPECT_EQ(fw.board().command("halted?"), "halted no");
}

TEST(StartupDfu, StartHeldWithoutLinkBlinksOrangeThenShowsRed) {
  TempDir dir;
  FirmwareProcess fw({{"--virtual-time", "--board-script", write_script(dir, "button start press\n")}, false, true});
  auto h = wait_history(fw.board(), [](auto& h) { return !h.empty() && lit(h.back(), kFull, 0, 0); });
  size_t first = 0;
  while (first < h.size() && !lit(h[first], kFull, kOrangeG, 0)) ++first;
  ASSERT_LT(first, h.size());
  size_t red = h.size() - 1;
  // The hook's 3000 ticks started just before the first orange step.
  EXPECT_GT(h[red].tick - h[first].tick, 2500u);
  EXPECT_LE(h[red].tick - h[first].tick, 3000u);
  EXPECT_EQ(red - first, 6u) << "three orange phases and three dark ones";
  for (size_t i = first; i < red; ++i) {
    bool orange_phase = (i - first) % 2 == 0;
    EXPECT_TRUE(orange_phase ? lit(h[i], kFull, kOrangeG, 0) : lit(h[i], 0, 0, 0)) << "change " << i;
    // A busy host may deliver owed ticks in a burst: a change can be noted a
    // few ticks late (and the next one as much early).
    if (i > first) {
      EXPECT_NEAR(static_cast<double>(h[i].tick - h[i - 1].tick), 500.0, 25.0) << "change " << i;
    }
  }
}

// Releasing Start while the warning blinks ends it, link or not: the input
// service debounces and publishes from the start.
TEST(StartupDfu, ReleasingStartDuringTheWarningTurnsTheLightOff) {
  TempDir dir;
  FirmwareProcess fw({{"--board-script", write_script(dir, "button start press\n")}, false, true});
  wait_history(fw.board(), [](auto& h) { return !h.empty() && lit(h.back(), kFull, kOrangeG, 0); });
  ASSERT_EQ(fw.board().command("button start release"), "ok");
  auto h = wait_history(fw.board(), [](auto& h) { return !h.empty() && !h.back().on; });
  EXPECT_FALSE(shown_red(h)) << "never red";
}

// The link comes up while the warning blinks: the light goes off.
TEST(StartupDfu, StartHeldLightGoesOffWhenTheLinkComesUp) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir, {"--board-script", write_script(dir, "button start press\n")}));
  BoardClient board(dir.file("board"));
  auto h = wait_history(board, [](auto& h) {
    for (size_t i = 0; i + 1 < h.size(); ++i) {
      if (lit(h[i], kFull, kOrangeG, 0) && !h.back().on) return true;
    }
    return false;
  });
  EXPECT_FALSE(shown_red(h)) << "never red";
  // Start was held from before boot: the main processor learns of it too,
  // before or after the switch's position.
  EXPECT_EQ(next_input(*link), InputEvent::press(InputButton::Start));
}

TEST(StartupDfu, StartNotHeldThePwmNeverStarts) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  BoardClient board(dir.file("board"));
  ASSERT_TRUE(wait_for_line(link->log(), 'D', "SlInfo", "Info sent")) << link->log().tail();
  ASSERT_TRUE(wait_for_line(link->log(), 'I', "SvcStartup", "Running 6 startup hooks"));
  for (const Light& l : parse_led_history(board.command("led-history?"))) EXPECT_FALSE(l.on);
}

// ------------------------------------------------------------ board words --

// A number a board word takes is checked against what the word can hold: the
// edges of its range are taken, a value beyond either end is refused with an
// error line, and the board goes on.
TEST(BoardWords, ANumberOutsideItsWordsRangeIsRefused) {
  FirmwareProcess firmware({});
  BoardClient& board = firmware.board();
  ASSERT_TRUE(board.command("phone add p1").starts_with("ok"));
  struct Case {
    const char* line;
    const char* answer;  // what the answer starts with
  };
  const char* const kEncoder = "error encoder takes -32768 to 32767 steps";
  const char* const kPulse = "error button pulse takes one button and 1 to 600000 milliseconds";
  const char* const kSeed = "error rng-seed takes 0 to 18446744073709551615";
  const Case cases[] = {
      {"encoder 32767", "ok"},
      {"encoder -32768", "ok"},
      {"encoder 32768", kEncoder},
      {"encoder -32769", kEncoder},
      {"encoder 99999999999", kEncoder},
      {"encoder 99999999999999999999", kEncoder},
      {"pin hp 79 release", "ok"},
      {"pin hp 80 release", "error pin hp takes 0 to 79"},
      {"pin hp -1 1", "error pin hp takes 0 to 79"},
      {"pin ulp 15 release", "ok"},
      {"pin ulp 16 0", "error pin ulp takes 0 to 15"},
      {"pin uulp 4 release", "ok"},
      {"pin uulp 5 release", "error pin uulp takes 0 to 4"},
      {"button back pulse 1", "ok"},
      {"button back pulse 600000", "ok"},
      {"button back pulse 0", kPulse},
      {"button back pulse 600001", kPulse},
      {"button back pulse 18446744073710", kPulse},
      {"rng-seed 0", "ok"},
      {"rng-seed 18446744073709551615", "ok"},
      {"rng-seed -1", kSeed},
      {"rng-seed 18446744073709551616", kSeed},
      {"wifi scan silent 4294967295", "ok"},
      {"wifi scan silent 0", "ok"},
      {"wifi scan silent 4294967296", "error wifi scan silent takes 0 to 4294967295"},
      {"wifi scan hold 4294967296", "error wifi scan hold takes 0 to 4294967295"},
      {"wifi scan hold -1", "error wifi scan hold takes 0 to 4294967295"},
      {"wifi event 256 0", "error"},
      {"wifi event 0 -1", "error"},
      {"ap add ssid=a security=open channel=14 rssi=-120", "ok"},
      {"ap add ssid=b security=open channel=15", "error"},
      {"ap add ssid=b security=open rssi=1", "error"},
      {"rf stats 65535 65535 65535", "ok"},
      {"rf stats 65536 0 0", "error"},
      {"rf stats interval 600000", "ok"},
      {"rf stats interval 600001", "error"},
      {"ble test-air packets=65535 crc_fail=65535 rssi=20", "ok"},
      {"ble test-air packets=65536", "error"},
      {"ble test-air rssi=-128", "error"},
      {"nwp fail sl_wifi_init 4294967295 4294967295 4294967295", "ok"},
      {"nwp fail sl_wifi_init 4294967296", "error"},
      {"nwp fail sl_wifi_init 1 -1", "error"},
      {"nvm3 fail writeData 1 4294967295", "ok"},
      {"nvm3 fail writeData 1 4294967296", "error"},
      {"nvm3 fail-nth 4294967296 1", "error"},
      {"nvm3 counter 0x11 4294967296", "error"},
      {"phone add p2 rssi=-127 mtu=517", "ok"},
      {"phone add p3 rssi=-128", "error"},
      {"phone add p3 mtu=518", "error"},
      {"phone wait p1 600001", "error"},
  };
  for (const Case& c : cases) {
    const std::string answer = board.command(c.line);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.line << " -> " << answer;
  }
  EXPECT_EQ(board.command("halted?"), "halted no");
  EXPECT_TRUE(firmware.running());
  EXPECT_EQ(firmware.stderr_text(), "");
}

// ----------------------------------------------------------------- SlInfo --

TEST(SlInfo, SendsTheDeviceInformationOnceInOrder) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  auto pairs = mainproc::receive_sl_info(*link, kWait);
  ASSERT_EQ(pairs.size(), 26u);
  for (size_t i = 0; i + 1 < pairs.size(); ++i) EXPECT_FALSE(pairs[i].is_last) << pairs[i].key;
  EXPECT_EQ(pairs.front().key, "sl_firmware_commit");
  EXPECT_EQ(pairs.back().key, "sl_mbr_variant");
  EXPECT_EQ(pairs[10].key, "sl_wifi_mac");
  EXPECT_EQ(pairs[10].value, "02:91:7a:5e:00:01");  // the network processor's station address

  // The same pairs as device_info shows them.
  mainproc::CliClient cli(*link);
  cli.spawn(kWait);
  cli.read_until("917>: ", kWait);
  cli.type("device_info\r");
  std::string out = cli.read_until("sl_mbr_variant", kWait);
  out += cli.read_until("917>: ", kWait);
  for (const auto& pair : pairs) {
    std::string key = pair.key;
    key.resize(30, ' ');
    EXPECT_NE(out.find(key + ": " + pair.value + "\r\n"), std::string::npos) << pair.key;
  }
  // Nothing more on SlInfo by the time the shell has answered.
  EXPECT_EQ(link->queued(ChannelId::SlInfo), 0u);
  EXPECT_EQ(count_lines(parse_log(link->log().text()), 'D', "SlInfo", "Sending info ..."), 1u);
}

}  // namespace
}  // namespace e2e
