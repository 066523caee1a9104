// The link between the main processor (mainproc) and the real firmware:
// presence and handshake, channel announcements, frames both ways, and the
// ways the link goes down for good.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"
#include "mainproc/wire.h"

namespace e2e {
namespace {

using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Link;

// The firmware's names of the channels in its log lines, by channel id.
constexpr std::array<const char*, 11> kChannelNames = {"Input",  "Wifi",   "WifiData",     "StatusLights",
                                                       "Cli",    "Ble",    "CryptoBackup", "TlsCrypto",
                                                       "Matter", "SlInfo", "Debug"};

const char* name_of(ChannelId id) { return kChannelNames.at(static_cast<size_t>(id)); }

Bytes pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed * 7 + 1);
  return bytes;
}

// Everything the peer can read from `fd` within `timeout`.
std::string drain(int fd, Millis timeout) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    pollfd pfd = {fd, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return bytes;
    char chunk[1024];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// `size` bytes from `fd`, or fewer when they do not arrive within `timeout`.
std::string read_exact(int fd, size_t size, Millis timeout) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < size) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    pollfd pfd = {fd, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char chunk[1024];
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, size - bytes.size()), MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// Both sides agree on the channels the firmware opened: each one logged as
// opened ("THIS side ready") has reached this side, and each one that reached
// this side is logged (the firmware logs right after handing the frame over,
// so either may come first).
bool own_channels_agree(Link& link) {
  bool agree = true;
  for (unsigned id = 0; id < static_cast<unsigned>(ChannelId::Meta); ++id) {
    auto channel = static_cast<ChannelId>(id);
    const std::string message = std::string("THIS side ready: ") + name_of(channel);
    const bool logged = count_lines(parse_log(link.log().text()), 'D', "IntercomChannel", message) > 0;
    if (logged && !link.wait_ready(channel, kWait)) {
      ADD_FAILURE() << "logged but never announced: " << name_of(channel);
      agree = false;
    }
    if (link.peer_ready(channel) && !wait_for_line(link.log(), 'D', "IntercomChannel", message)) {
      ADD_FAILURE() << "announced but never logged: " << name_of(channel);
      agree = false;
    }
  }
  return agree;
}

// Link up: the handshake with the build's hash, the firmware learns of every
// channel this side announces (in the order announced), and what the firmware
// announces on Meta is what its log says it opened. Every frame the firmware
// sent passed mainproc's own frame check, or the link would be dead.
TEST(Link, ComesUpAndBothSidesLearnTheOthersChannels) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  EXPECT_EQ(link->hash(), build_hash());
  const auto& announced = link->options().announce;
  ASSERT_FALSE(announced.empty());
  ASSERT_TRUE(wait_for_announcements(*link)) << link->log().tail();
  // The shell service opens Cli and the Matter service, the last to start,
  // opens Matter; after that every channel is open and known to both.
  ASSERT_TRUE(link->wait_ready(ChannelId::Cli, kWait)) << link->log().tail();
  ASSERT_TRUE(link->wait_ready(ChannelId::Matter, kWait)) << link->log().tail();
  ASSERT_TRUE(own_channels_agree(*link)) << link->log().tail();
  ASSERT_TRUE(link->alive()) << link->dead_reason();

  auto lines = parse_log(link->log().text());
  size_t at = 0;
  for (ChannelId channel : announced) {
    std::string message = std::string("OTHER side ready: ") + name_of(channel);
    EXPECT_EQ(count_lines(lines, 'D', "IntercomChannel", message), 1u) << message;
    size_t found = find_line(lines, 'D', "IntercomChannel", message, at);
    ASSERT_NE(found, std::string::npos) << message << " missing or out of order";
    at = found + 1;
  }
  for (const LogLine& line : lines) {
    if (!is_link_tag(line.tag)) continue;
    EXPECT_NE(line.level, 'E') << line.tag << ": " << line.message;
    EXPECT_NE(line.level, 'W') << line.tag << ": " << line.message;
  }

  // One ChannelReady on Meta per opening of a channel, and one log line.
  std::string opened;
  size_t openings = 0, data_frames = 0;
  for (unsigned id = 0; id < static_cast<unsigned>(ChannelId::Meta); ++id) {
    auto channel = static_cast<ChannelId>(id);
    std::string message = std::string("THIS side ready: ") + name_of(channel);
    size_t logged = count_lines(lines, 'D', "IntercomChannel", message);
    EXPECT_EQ(link->peer_ready(channel), logged > 0) << message;
    openings += logged;
    data_frames += link->queued(channel);
    if (link->peer_ready(channel)) opened += std::string(opened.empty() ? "" : ", ") + name_of(channel);
  }
  EXPECT_FALSE(link->peer_ready(ChannelId::Debug));
  EXPECT_EQ(link->frames_received() - data_frames, openings) << "Meta frames received";
  std::cout << "[ INFO     ] channels the firmware opened: " << (opened.empty() ? "none" : opened) << "\n";
}

// Valid frames for a channel nobody on the firmware opened are dropped with a
// warning, one by one, also when they arrive back to back; the receive
// watchdog is disarmed after each, so the link stays up beyond its period.
TEST(Link, FramesForAChannelWithoutReceiverAreDroppedAndTheLinkStaysUp) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  ASSERT_TRUE(wait_for_announcements(*link)) << link->log().tail();

  Bytes burst;
  const std::vector<size_t> sizes = {0, 1, 2, 100, 511, 1018, 1019, 1019};
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto frame = mainproc::encode_frame(ChannelId::Debug, pattern(sizes[i], static_cast<unsigned>(i)));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  link->inject(burst);  // one write: the next frame is pending while one is handled
  const std::string dropped = "rx_callback==NULL, other side sent data";
  size_t offset = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto found = wait_for_line(link->log(), 'W', "IntercomChannel", dropped, kWait, offset);
    ASSERT_TRUE(found) << "frame " << i << " of size " << sizes[i] << " was not taken in\n" << link->log().tail();
    offset = *found + 1;
  }
  // Beyond the watchdog's 900 ms: it must have been disarmed. Time passing
  // with nothing happening is the point here, so this is a plain wait; the
  // announcement after it proves the firmware has caught up with it.
  std::this_thread::sleep_for(Millis(1500));
  // The link still takes frames in.
  link->announce(ChannelId::Debug);
  EXPECT_TRUE(wait_for_line(link->log(), 'D', "IntercomChannel", "OTHER side ready: Debug")) << link->log().tail();
  BoardClient board(dir.file("board"));
  EXPECT_EQ(board.command("halted?"), "halted no");

  auto lines = parse_log(link->log().text());
  EXPECT_EQ(count_lines(lines, 'W', "IntercomChannel", dropped), sizes.size());
  EXPECT_EQ(link->log().text().find("Stop condition reached"), std::string::npos);
  EXPECT_EQ(link->log().text().find("Corrupt frame received"), std::string::npos);
  EXPECT_TRUE(link->alive()) << link->dead_reason();
}

// mainproc built from another revision: the handshake fails on both sides,
// and the firmware says why in the log.
TEST(Link, AWrongHashFailsTheHandshake) {
  FirmwareProcess firmware({.args = {}, .peer = true});
  mainproc::LinkOptions options;
  options.hash = wrong_hash();
  // This side never sees its character and waits the whole time: the
  // firmware has long sent its hash by then. It gives up after its one-second
  // budget of its own time, which a busy host stretches in wall time: its
  // log is waited for.
  options.handshake_timeout = Millis(10000);
  const int fd = ::dup(firmware.wire());
  ASSERT_GE(fd, 0);
  try {
    auto link = Link::attach(fd, options);
    FAIL() << "the link came up with hash " << wrong_hash();
  } catch (const mainproc::LinkError& error) {
    // The firmware sent its whole hash; this side waited for its own last character.
    EXPECT_NE(std::string(error.what()).find("\"" + build_hash() + "\""), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("version mismatch"), std::string::npos) << error.what();
  }
  ASSERT_TRUE(wait_for_line(firmware.log(), 'E', "IntercomSrv", kServiceSuspended)) << firmware.log().tail();
  auto lines = parse_log(firmware.log().text());
  size_t failure = find_line(lines, 'E', "IntercomSync", "Handshake failure, possible version mismatch");
  ASSERT_NE(failure, std::string::npos) << firmware.log().tail();
  size_t sync = find_line(lines, 'E', "IntercomSrv", "Failed to sync with the other side", failure);
  ASSERT_NE(sync, std::string::npos) << firmware.log().tail();
  EXPECT_NE(find_line(lines, 'E', "IntercomSrv", kServiceSuspended, sync), std::string::npos);
  EXPECT_EQ(count_lines(lines, 'E', "IntercomSync", "No presence signal from the other side"), 0u);
}

// After a failed handshake the link stays down for good while the peer stays
// connected: the firmware takes no frame in (an announcement is never
// logged), sends nothing, and the rest of the system runs on.
TEST(Link, AfterAFailedHandshakeTheLinkStaysDown) {
  FirmwareProcess firmware({.args = {}, .peer = true});
  // The peer's half of the handshake, with a hash that differs in its last
  // character: each character of the firmware's is answered with ours.
  const std::string ours = wrong_hash();
  std::string theirs;
  for (char answer : ours) {
    std::string got = read_exact(firmware.wire(), 1, kWait);
    theirs += got;
    if (got.size() != 1) break;
    ASSERT_EQ(::send(firmware.wire(), &answer, 1, MSG_NOSIGNAL), 1);
  }
  ASSERT_TRUE(wait_for_line(firmware.log(), 'E', "IntercomSrv", kServiceSuspended)) << firmware.log().tail();
  EXPECT_EQ(theirs, build_hash()) << "the firmware sends its hash, one character per answer";

  auto announcement = mainproc::encode_frame(ChannelId::Meta, mainproc::meta_channel_ready(ChannelId::Cli));
  ASSERT_EQ(::send(firmware.wire(), announcement.data(), announcement.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(announcement.size()));
  EXPECT_EQ(drain(firmware.wire(), Millis(1500)), "") << "the firmware sent after its link failed";
  EXPECT_EQ(firmware.board().command("halted?"), "halted no");
  EXPECT_TRUE(firmware.running());

  auto lines = parse_log(firmware.log().text());
  EXPECT_NE(find_line(lines, 'E', "IntercomSync", "Handshake failure, possible version mismatch"), std::string::npos);
  EXPECT_NE(find_line(lines, 'E', "IntercomSrv", "Failed to sync with the other side"), std::string::npos);
  EXPECT_EQ(firmware.log().text().find("OTHER side ready"), std::string::npos);
  EXPECT_EQ(firmware.log().text().find("THIS side ready"), std::string::npos);
}

// A main processor that stops taking bytes: the frame in transmission does
// not complete within 1000 ms, the firmware reports it and suspends the link
// service for good. It takes a firmware service that transmits on request;
// the shell over channel Cli does (Spawn makes it send its banner).
TEST(Link, APeerThatStopsReadingTimesTheTransmitterOut) {
  TempDir dir;
  auto link = Link::spawn(link_options(dir));
  ASSERT_TRUE(link->wait_ready(ChannelId::Cli, kWait)) << "the shell service did not open Cli\n" << link->log().tail();
  // The announcements have left, so the transmission that stalls is the banner.
  ASSERT_TRUE(own_channels_agree(*link)) << link->log().tail();
  BoardClient board(dir.file("board"));
  ASSERT_EQ(board.command("peer-tx pause"), "ok");
  mainproc::CliClient shell(*link);
  shell.spawn();
  ASSERT_TRUE(wait_for_line(link->log(), 'E', "IntercomSrv", "Other side is not responding")) << link->log().tail();
  ASSERT_TRUE(wait_for_line(link->log(), 'E', "IntercomSrv", kServiceSuspended)) << link->log().tail();
  ASSERT_EQ(board.command("peer-tx resume"), "ok");
  // Down for good: nothing this side sends is taken in any more.
  // (Nothing happening is the point: a plain wait.)
  link->announce(ChannelId::Debug);
  std::this_thread::sleep_for(Millis(500));
  EXPECT_EQ(link->log().text().find("OTHER side ready: Debug"), std::string::npos);
  EXPECT_EQ(board.command("halted?"), "halted no");
  EXPECT_FALSE(link->exit_status());
}

}  // namespace
}  // namespace e2e
