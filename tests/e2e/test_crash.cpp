// How the firmware ends when the main processor breaks the link's rules: the
// log up to the crash report, the report itself, and what the process does
// after it (exit with the --exit-on-halt code, or stay halted).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "e2e_support.h"
#include "mainproc/link.h"
#include "mainproc/wire.h"

namespace e2e {
namespace {

using mainproc::ChannelId;
using mainproc::Frame;
using mainproc::Link;

constexpr int kHaltCode = 42;

// The crash report exactly as the crash routine writes it, for a crash in the
// thread `origin`: registers as lowercase hex without leading zeros, decimal
// figures, the default crash handler's line and the halt notice.
std::regex crash_report(const std::string& origin, const std::string& message) {
  const std::string hex = "(0|[1-9a-f][0-9a-f]{0,7})";
  std::string report = "\r\n\x1b\\[0;31m\\[CRASH\\]\\[" + origin + "\\] " + message;
  for (int r = 0; r <= 11; ++r) report += "\r\n\tr" + std::to_string(r) + " : " + hex;
  report += "\r\n\tlr : " + hex;
  report += "\r\n\tstack watermark: ([0-9]+)";
  report += "\r\n\t     heap total: ([0-9]+)\r\n\t      heap free: ([0-9]+)\r\n\t heap watermark: ([0-9]+)\r\n\n";
  report += "No additional crash handler defined.\r\n";
  report += "\r\nSystem halted. Connect debugger for more info\r\n\x1b\\[0m\r\n";
  return std::regex(report);
}

// Checks the one crash report in `log`; its offset.
// The start-up's log has settled enough for a crash report (which is lost
// while another thread holds the log): the link's announcements are in, and
// the Matter service has opened its channel and waits for Initialization.
bool wait_for_settled_start(Link& link) {
  return wait_for_announcements(link) &&
         wait_for_line(link.log(), 'D', "IntercomChannel", "THIS side ready: Matter").has_value();
}

size_t expect_crash_report(const std::string& log, const std::string& origin, const std::string& message) {
  size_t at = log.find("[CRASH]");
  EXPECT_NE(at, std::string::npos) << mainproc::quoted(log, 3000);
  if (at == std::string::npos) return at;
  EXPECT_EQ(log.find("[CRASH]", at + 1), std::string::npos) << "more than one crash report";
  std::smatch match;
  std::string tail = log.substr(at >= 9 ? at - 9 : 0);
  EXPECT_TRUE(std::regex_search(tail, match, crash_report(origin, message)) && match.position(0) == 0)
      << "not the crash report of [" << origin << "] " << message << ":\n"
      << mainproc::quoted(tail, 3000);
  if (!match.empty()) {
    unsigned long total = std::stoul(match[15].str()), free = std::stoul(match[16].str());
    unsigned long watermark = std::stoul(match[17].str());
    EXPECT_EQ(total, 156524u);
    EXPECT_LE(free, total);
    EXPECT_LE(watermark, free);
    EXPECT_EQ(match.suffix().str(), "") << "nothing follows the report";
  }
  return at;
}

// Corrupt frames from the main processor. Each stops the link (ErrorFraming);
// the receive thread dumps the frame and leaves the watchdog armed, which
// 900 ms later dumps the receive buffer again and ends the system.
struct CorruptFrame {
  const char* name;
  std::function<Frame()> build;
  bool masked;  // the channel's data bytes are secrets
};

Frame patterned(uint8_t channel, size_t size) {
  mainproc::Bytes payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 13 + 5);
  return mainproc::encode_frame(channel, payload);
}

void PrintTo(const CorruptFrame& frame, std::ostream* out) { *out << frame.name; }

class CorruptFrames : public testing::TestWithParam<CorruptFrame> {};

TEST_P(CorruptFrames, EndInTheWatchdogsCrashReport) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir, {"--exit-on-halt", std::to_string(kHaltCode)}));
  ASSERT_TRUE(wait_for_settled_start(*link)) << link->log().tail();
  const Frame frame = GetParam().build();
  ASSERT_NE(mainproc::validate_frame(frame), mainproc::FrameError::None);
  size_t before = link->log().size();
  link->inject(frame);

  auto status = link->wait_exit(kWait);
  ASSERT_TRUE(status) << "the firmware did not end\n" << link->log().tail();
  EXPECT_TRUE(status->exited() && status->code() == kHaltCode) << status->describe();
  ASSERT_TRUE(link->log().wait_for("System halted. Connect debugger for more info\r\n\x1b[0m\r\n", kWait, before))
      << link->log().tail();

  const std::string log = link->log().text().substr(before);
  const std::string dump = frame_dump(frame, GetParam().masked);
  size_t first_dump = log.find(dump);
  ASSERT_NE(first_dump, std::string::npos) << "the dump of the frame is missing:\n" << mainproc::quoted(log, 6000);
  size_t corrupt = log.find(tagged_line('E', "IntercomSrv", "Corrupt frame received"));
  ASSERT_NE(corrupt, std::string::npos) << mainproc::quoted(log, 6000);
  size_t suspended = log.find(tagged_line('E', "IntercomSrv", kServiceSuspended));
  EXPECT_GT(suspended, corrupt);
  size_t stop = log.find(tagged_line('E', "IntercomWatchdog", "Stop condition reached"));
  ASSERT_NE(stop, std::string::npos) << mainproc::quoted(log, 6000);
  EXPECT_GT(stop, first_dump);
  EXPECT_GT(stop, suspended);
  // The watchdog's dump of the receive buffer, which still holds the frame.
  size_t second_dump = log.find(dump, stop);
  EXPECT_NE(second_dump, std::string::npos) << "the watchdog's dump is missing";
  size_t report = expect_crash_report(log, "IntercomWatchdogSrv", "Stop condition reached");
  EXPECT_GT(report, second_dump);
}

INSTANTIATE_TEST_SUITE_P(
    Link, CorruptFrames,
    testing::Values(CorruptFrame{"BadCheck",
                                 [] {
                                   Frame frame = patterned(static_cast<uint8_t>(ChannelId::StatusLights), 12);
                                   frame[mainproc::kFrameCheckOffset] ^= 0x01;
                                   return frame;
                                 },
                                 false},
                    CorruptFrame{"DamagedDataUnderACheck",
                                 [] {
                                   Frame frame = patterned(static_cast<uint8_t>(ChannelId::Debug), 1019);
                                   frame[mainproc::kFrameHeaderSize + 1018] ^= 0x80;
                                   return frame;
                                 },
                                 false},
                    CorruptFrame{"SizeBeyondTheFrame",
                                 [] {
                                   Frame frame = patterned(static_cast<uint8_t>(ChannelId::Debug), 1019);
                                   frame[1] = 1020 & 0xFF;
                                   frame[2] = 1020 >> 8;
                                   mainproc::frame_seal(frame);
                                   return frame;
                                 },
                                 false},
                    CorruptFrame{"ChannelBeyondTheSet", [] { return patterned(200, 40); }, false},
                    // The dump never shows the data of a Wi-Fi request or a
                    // key-store backup chunk.
                    CorruptFrame{"SecretsAreMasked",
                                 [] {
                                   Frame frame = patterned(static_cast<uint8_t>(ChannelId::WifiControl), 100);
                                   frame[mainproc::kFrameCheckOffset + 1] ^= 0x10;
                                   return frame;
                                 },
                                 true},
                    CorruptFrame{"MaskedBackupChunk",
                                 [] {
                                   Frame frame = patterned(static_cast<uint8_t>(ChannelId::CryptoBackup), 524);
                                   frame[mainproc::kFrameCheckOffset] ^= 0xFF;
                                   return frame;
                                 },
                                 true}),
    [](const auto& info) { return info.param.name; });

// Meta messages that break the contract of the link's own channel crash the
// firmware at once, on the receive thread.
struct BadMeta {
  const char* name;
  mainproc::Bytes payload;
  const char* message;
};

void PrintTo(const BadMeta& meta, std::ostream* out) { *out << meta.name; }

class BadMetaMessages : public testing::TestWithParam<BadMeta> {};

TEST_P(BadMetaMessages, CrashOnTheReceiveThread) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir, {"--exit-on-halt", std::to_string(kHaltCode)}));
  ASSERT_TRUE(wait_for_settled_start(*link)) << link->log().tail();
  size_t before = link->log().size();
  link->inject(mainproc::encode_frame(ChannelId::Meta, GetParam().payload));
  auto status = link->wait_exit(kWait);
  ASSERT_TRUE(status) << "the firmware did not end\n" << link->log().tail();
  EXPECT_TRUE(status->exited() && status->code() == kHaltCode) << status->describe();
  ASSERT_TRUE(link->log().wait_for("System halted. Connect debugger for more info\r\n\x1b[0m\r\n", kWait, before));
  const std::string log = link->log().text().substr(before);
  expect_crash_report(log, "IntercomRxSrv", GetParam().message);
  EXPECT_EQ(log.find("Corrupt frame received"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Link, BadMetaMessages,
                         testing::Values(BadMeta{"ThreeBytes", {0, 4, 0}, "vexu_check failed"},
                                         BadMeta{"ReadyForMeta", {0, 11}, "vexu_check failed"},
                                         BadMeta{"TypeOne", {1, 4}, "Fatal Error"}),
                         [](const auto& info) { return info.param.name; });

// Without --exit-on-halt the crashed firmware stays halted and the process
// lives on, so that a person can attach a debugger.
TEST(Crash, WithoutExitOnHaltTheProcessStaysHalted) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  ASSERT_TRUE(wait_for_settled_start(*link)) << link->log().tail();
  BoardClient board(dir.file("board"));
  EXPECT_EQ(board.command("halted?"), "halted no");
  Frame frame = patterned(static_cast<uint8_t>(ChannelId::Input), 4);
  frame[mainproc::kFrameCheckOffset] ^= 0x01;
  size_t before = link->log().size();
  link->inject(frame);
  ASSERT_TRUE(link->log().wait_for("System halted. Connect debugger for more info\r\n\x1b[0m\r\n", kWait, before))
      << link->log().tail();
  // The report's last line reaches the log a moment before the core halts.
  EXPECT_TRUE(eventually([&] { return board.command("halted?") == "halted yes"; }));
  std::this_thread::sleep_for(Millis(500));
  EXPECT_FALSE(link->exit_status()) << link->exit_status()->describe();
  EXPECT_EQ(board.command("halted?"), "halted yes");
  expect_crash_report(link->log().text().substr(before), "IntercomWatchdogSrv", "Stop condition reached");
}

}  // namespace
}  // namespace e2e
