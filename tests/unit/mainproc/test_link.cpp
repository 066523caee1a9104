// The main processor's link against the fake firmware: the handshake, the
// channel announcements, frames both ways, and every way the link can fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fake_firmware.h"
#include "mainproc/link.h"
#include "test_support.h"

namespace mainproc {
namespace {

using test::control;
using test::expect_error;
using test::fake_options;
using test::kWait;

// Starts a Link against a fake peer, mostly a child process set up by fake_options, and checks
// what a caller sees from handshake to shutdown. The usual path is spawn, wait_ready, then send
// and recv; wait_ready comes first because a send on a channel the peer has not announced throws.
// Test commands go through control, which injects a Debug frame past that rule. Where fake::run
// serves as the peer on a thread of this process, the link must close its socket before that
// thread can be joined.
TEST(Link, ComesUpAndLearnsEveryChannelTheFirmwareOpens) {
  auto link = Link::spawn(fake_options());
  for (unsigned id = 0; id <= 9; ++id) {
    EXPECT_TRUE(link->wait_ready(static_cast<ChannelId>(id), kWait)) << "channel " << id;
  }
  EXPECT_EQ(link->peer_ready_channels().size(), 10u);
  // Debug is channel 10, just past the ids 0 to 9 that the fake announces by default.
  EXPECT_FALSE(link->peer_ready(ChannelId::Debug));
  EXPECT_TRUE(link->alive());
  EXPECT_GT(link->pid(), 0);
}

TEST(Link, PayloadsOfEverySizeTravelBothWays) {
  auto link = Link::spawn(fake_options());
  ASSERT_TRUE(link->wait_ready(ChannelId::WifiControl, kWait));
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, kFrameMaxPayload}) {
    Bytes payload(size);
    // The bytes depend on position and size, so a shifted payload or one left from the round
    // before does not compare equal: size 100 starts 100, 107, 114.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + size);
    link->send(ChannelId::WifiControl, payload);
    auto echo = link->recv(ChannelId::WifiControl, kWait);
    ASSERT_TRUE(echo) << "size " << size << ": " << link->dead_reason();
    EXPECT_EQ(*echo, payload) << "size " << size;
  }
}

// The firmware answers on a channel only once this side has announced it;
// the frames it received before are gone.
TEST(Link, AnnouncementOpensTheFirmwaresReplies) {
  auto options = fake_options();
  // Left at its default, the list could announce Ble during spawn, and there would be no time
  // before the announcement to test.
  options.announce.clear();
  auto link = Link::spawn(options);
  ASSERT_TRUE(link->wait_ready(ChannelId::Ble, kWait));
  EXPECT_FALSE(link->announced(ChannelId::Ble));
  link->send(ChannelId::Ble, "before");
  link->announce(ChannelId::Ble);
  EXPECT_TRUE(link->announced(ChannelId::Ble));
  link->send(ChannelId::Ble, "after");
  auto reply = link->recv(ChannelId::Ble, kWait);
  ASSERT_TRUE(reply) << link->dead_reason();
  EXPECT_EQ(std::string(reply->begin(), reply->end()), "after");
  // An empty queue shows that "before" was dropped and not merely echoed late.
  EXPECT_EQ(link->queued(ChannelId::Ble), 0u);
}

TEST(Link, RefusesSendsTheFirmwareWouldDropOrMisread) {
  auto link = Link::spawn(fake_options({"--announce", "4"}));
  ASSERT_TRUE(link->wait_ready(ChannelId::Cli, kWait));
  EXPECT_THROW(link->send(ChannelId::WifiControl, "x"), std::logic_error);
  // These two bytes would be a well-formed ChannelReady for Cli; Meta messages have to go through
  // announce, which keeps this side's record of open channels in step.
  EXPECT_THROW(link->send(ChannelId::Meta, Bytes{0, 4}), std::invalid_argument);
  EXPECT_THROW(link->send(ChannelId::Cli, Bytes(kFrameMaxPayload + 1)), std::invalid_argument);
  EXPECT_THROW(link->announce(ChannelId::Meta), std::invalid_argument);
  // A refused call throws before it harms the link, so the caller can carry on.
  EXPECT_TRUE(link->alive());
}

TEST(Link, LateAnnouncementWakesAWaiter) {
  auto link = Link::spawn(fake_options({"--announce", ""}));
  std::thread late([&] {
    // The pause gives the main thread time to be blocked in wait_ready, so that the announcement
    // has a waiter to wake.
    std::this_thread::sleep_for(Millis(50));
    control(*link, "announce 8");
  });
  EXPECT_TRUE(link->wait_ready(ChannelId::Matter, kWait));
  late.join();
  EXPECT_EQ(link->peer_ready_channels(), std::vector<ChannelId>{ChannelId::Matter});
}

class SerialLogCapture : public testing::TestWithParam<LogCapture> {};

TEST_P(SerialLogCapture, LogLinesCanBeAwaited) {
  test::TempPath log_file("serial.log");
  auto options = fake_options();
  options.log = GetParam();
  options.log_file = log_file.str();
  auto link = Link::spawn(options);
  EXPECT_TRUE(link->log().wait_for("fake firmware: link up\r\n", kWait)) << link->log().text();
  // Searching from this mark keeps text logged earlier from satisfying the next wait.
  size_t mark = link->log().size();
  control(*link, "log second line");
  auto at = link->log().wait_for("second line", kWait, mark);
  ASSERT_TRUE(at) << link->log().text();
  // The position returned counts from the start of the log, not from the mark.
  EXPECT_GE(*at, mark);
  link->stop();
  EXPECT_TRUE(link->log().ended());
  EXPECT_NE(link->log().text().find("second line"), std::string::npos);  // kept after the stop
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialLogCapture, testing::Values(LogCapture::Pipe, LogCapture::File),
                         [](const auto& info) { return info.param == LogCapture::Pipe ? "Pipe" : "File"; });

TEST(Link, HandshakeMismatchNamesBothHashes) {
  // The fake now gets --hash twice, and its option loop keeps the last one: it sends fa4e0002
  // while options.hash remains fa4e0001.
  auto options = fake_options({"--hash", "fa4e0002"});
  options.handshake_timeout = Millis(1500);
  expect_error<LinkError>([&] { Link::spawn(options); },
                          "the firmware sent \"fa4e0002\", mainproc expected \"fa4e0001\"");
}

TEST(Link, SilentFirmwareFailsTheHandshakeWithinItsTimeout) {
  auto options = fake_options({"--silent"});
  options.handshake_timeout = Millis(300);
  expect_error<TimeoutError>([&] { Link::spawn(options); }, "no answer from the firmware within 300 ms");
}

TEST(Link, FirmwareThatCannotStartIsReportedWithItsExit) {
  // The fake returns 2 on an option it does not know, before any handshake, and that exit code
  // must reach the error text.
  expect_error<LinkError>([&] { Link::spawn(fake_options({"--no-such-option"})); }, "exit code 2");
  auto options = fake_options();
  options.firmware = "/nonexistent/firmware";
  expect_error<LinkError>([&] { Link::spawn(options); }, "cannot start the firmware /nonexistent/firmware");
  // A --log among the extra arguments is refused as a caller's mistake, with invalid_argument and
  // not a LinkError.
  options = fake_options({"--log", "x"});
  EXPECT_THROW(Link::spawn(options), std::invalid_argument);
}

// The kind completes the fake's "fault" command; the reason is the part of dead_reason that must
// appear.
struct FaultCase {
  const char* kind;
  const char* reason;
};

class BrokenFrame : public testing::TestWithParam<FaultCase> {};

// A frame that the firmware itself would treat as fatal kills the link: no
// payload of it is delivered and nothing more can be sent.
TEST_P(BrokenFrame, KillsTheLink) {
  auto link = Link::spawn(fake_options());
  // SlInfo is the last id in the fake's announce list, so the link is well past its start when the
  // fault is sent.
  ASSERT_TRUE(link->wait_ready(ChannelId::SlInfo, kWait));
  control(*link, std::string("fault ") + GetParam().kind);
  ASSERT_TRUE(link->wait_dead(kWait));
  EXPECT_NE(link->dead_reason().find(GetParam().reason), std::string::npos) << link->dead_reason();
  EXPECT_FALSE(link->recv(ChannelId::Input, Millis(0)));
  // Meta carries the announcements and is not itself announced; the meta-channel case tries just
  // that and must leave no trace.
  EXPECT_FALSE(link->peer_ready(ChannelId::Meta));
  EXPECT_THROW(link->send(ChannelId::Input, "x"), LinkError);
}

// A frame of 1024 bytes less three of header and two of check leaves 1019 for data. Channel 11 is
// Meta, the highest valid id, yet a ChannelReady that names it is still a fault.
INSTANTIATE_TEST_SUITE_P(Faults, BrokenFrame,
                         testing::Values(FaultCase{"bad-check", "check mismatch"},
                                         FaultCase{"bad-size", "data size above 1019"},
                                         FaultCase{"bad-channel", "channel id above 11"},
                                         FaultCase{"meta-size", "Meta message of 3 bytes"},
                                         FaultCase{"meta-channel", "ChannelReady for channel 11"}),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so "bad-check" becomes "bad_check".
                           std::string name = info.param.kind;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(Link, FirmwareExitIsReportedWithItsStatus) {
  auto link = Link::spawn(fake_options());
  control(*link, "exit 7");
  auto status = link->wait_exit(kWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code(), 7);
  // The end of the process and the death of the link are separate events, so each gets its own
  // wait before dead_reason is read.
  ASSERT_TRUE(link->wait_dead(kWait));
  EXPECT_EQ(link->dead_reason(), "the firmware ended: exit code 7");
  // Stopping after the firmware has ended returns the status already collected.
  EXPECT_EQ(link->stop().code(), 7);
}

TEST(Link, StopEndsARunningFirmware) {
  auto link = Link::spawn(fake_options());
  ExitStatus status = link->stop();
  EXPECT_TRUE(status.signaled());
  EXPECT_EQ(status.signal(), SIGTERM);
  // Searching backwards from position 0 makes this a test of the beginning only; more text may
  // follow.
  EXPECT_EQ(status.describe().rfind("killed by signal 15", 0), 0u) << status.describe();
  EXPECT_FALSE(link->alive());
  EXPECT_EQ(link->stop().raw, status.raw);  // a second stop changes nothing
  EXPECT_FALSE(link->recv(ChannelId::Cli, kWait));
  EXPECT_THROW(link->send(ChannelId::Cli, "x"), LinkError);
}

TEST(Link, ManyFramesArriveWholeAndInOrder) {
  auto link = Link::spawn(fake_options());
  ASSERT_TRUE(link->wait_ready(ChannelId::SlInfo, kWait));
  control(*link, "flood 300");
  for (int i = 0; i < 300; ++i) {
    auto payload = link->recv(ChannelId::SlInfo, kWait);
    ASSERT_TRUE(payload) << "frame " << i << ": " << link->dead_reason();
    ASSERT_EQ(payload->size(), kFrameMaxPayload);
  }
  EXPECT_TRUE(link->alive());
}

// A main processor that stops reading holds the firmware's transmissions up
// until the firmware gives up, as its transmit time-out demands.
TEST(Link, PausedReadingStallsTheFirmware) {
  auto link = Link::spawn(fake_options());
  ASSERT_TRUE(link->wait_ready(ChannelId::SlInfo, kWait));
  // Reading stops before the flood is ordered, as frames read in between would make room on the
  // wire.
  link->pause_reading();
  // The flood, 300 × 1024 = 307,200 bytes, has to exceed what the wire can buffer; a smaller one
  // might fit, and the fake would then never time out.
  control(*link, "flood 300");
  auto status = link->wait_exit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), fake::kExitTransmitTimeout);
  // Frames the fake did get out may still lie unread ahead of the end of the stream, so reading
  // resumes before the wait for the link's death.
  link->resume_reading();
  EXPECT_TRUE(link->wait_dead(kWait));
}

// Counts the entries of Linux's /proc/self/fd. The iterator's own descriptor is among them in
// every call, so it cancels out when two counts are compared.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A suite starts hundreds of firmware runs in one process.
TEST(Link, LeavesNoDescriptorsBehind) {
  test::TempPath log_file("fd.log");
  size_t before = open_descriptors();
  for (LogCapture mode : {LogCapture::Pipe, LogCapture::File, LogCapture::Discard}) {
    auto options = fake_options();
    options.log = mode;
    options.log_file = log_file.str();
    Link::spawn(options)->stop();
  }
  // Failed starts must release their descriptors too: here the process starts and exits early,
  // below it cannot be started at all.
  EXPECT_THROW(Link::spawn(fake_options({"--no-such-option"})), LinkError);
  auto missing = fake_options();
  missing.firmware = "/nonexistent/firmware";
  EXPECT_THROW(Link::spawn(missing), LinkError);
  EXPECT_EQ(open_descriptors(), before);
}

// A peer on a socketpair in this process: attach takes the descriptor over.
TEST(Link, AttachesToAConnectedSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::FILE* log = std::fopen("/dev/null", "w");
  // Written by the peer thread and read only after its join, so it needs no lock.
  int result = -1;
  std::thread peer([&] {
    result = fake::run(pair[1], fake::Config{}, log);
    ::close(pair[1]);
  });
  {
    auto options = fake_options();
    auto link = Link::attach(pair[0], options);
    // No process was started, so there is no pid, no exit to wait for, and stop reports a raw
    // status of 0.
    EXPECT_EQ(link->pid(), -1);
    ASSERT_TRUE(link->wait_ready(ChannelId::TlsCrypto, kWait));
    link->send(ChannelId::TlsCrypto, "ping");
    auto echo = link->recv(ChannelId::TlsCrypto, kWait);
    ASSERT_TRUE(echo);
    EXPECT_EQ(std::string(echo->begin(), echo->end()), "ping");
    EXPECT_FALSE(link->wait_exit(Millis(0)));
    EXPECT_EQ(link->stop().raw, 0);
  }
  peer.join();  // the peer sees the wire close
  EXPECT_EQ(result, 0);
  std::fclose(log);
}

// Senders of different channels take turns on the wire, and what is written
// waits on this side rather than in the socket: a frame is written once the
// socket holds less than a frame, and the turn is chosen then. A shell frame
// sent while WifiData floods a peer that does not read yet arrives right
// after the one frame in the socket, not behind the flood.
TEST(Link, ChannelsTakeTurnsWhileOneFloodsTheWire) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string hash = "ab";
  std::atomic<bool> read_on{false};
  // Only the peer appends to this, and the test looks at it after joining the peer.
  std::vector<uint8_t> order;  // the channels of the frames the peer read
  constexpr int kFlood = 40;
  std::thread peer([&] {
    // The peer's half of the handshake, one character out and one back, in step with the link.
    for (char c : hash) {
      char got = 0;
      ASSERT_EQ(::send(pair[1], &c, 1, MSG_NOSIGNAL), 1);
      ASSERT_EQ(::recv(pair[1], &got, 1, MSG_WAITALL), 1);
    }
    for (ChannelId id : {ChannelId::WifiData, ChannelId::Cli}) {
      const Frame f = encode_frame(ChannelId::Meta, meta_channel_ready(id));
      ASSERT_EQ(::send(pair[1], f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
    }
    while (!read_on) std::this_thread::yield();
    Frame f{};
    size_t data_frames = 0;
    // Counts the 40 flood frames plus the single shell frame; Meta frames are skipped without
    // counting.
    while (data_frames < kFlood + 1) {
      if (::recv(pair[1], f.data(), f.size(), MSG_WAITALL) != static_cast<ssize_t>(f.size())) return;
      if (frame_channel(f) == static_cast<uint8_t>(ChannelId::Meta)) continue;
      order.push_back(frame_channel(f));
      ++data_frames;
    }
  });
  LinkOptions options;
  options.hash = hash;
  options.announce.clear();
  std::atomic<std::thread::id> turn_waiter{};
  // The hook reports a wait on no descriptor as a negative fd, taken here as a sender waiting for
  // its turn; the thread's id tells which sender it is.
  options.peer_hooks.wait_begin = [&](int fd, short) {
    if (fd < 0) turn_waiter = std::this_thread::get_id();
  };
  auto link = Link::attach(pair[0], options);
  ASSERT_TRUE(link->wait_ready(ChannelId::Cli, kWait));
  ASSERT_TRUE(link->wait_ready(ChannelId::WifiData, kWait));
  std::thread flood([&] {
    for (int i = 0; i < kFlood; ++i) link->send(ChannelId::WifiData, Bytes(kFrameMaxPayload, 0x5A));
  });
  // The flood fills what the wire takes and waits for room.
  ASSERT_TRUE(test::eventually([&] { return link->counts(ChannelId::WifiData).sent >= 1; }));
  std::thread shell([&] { link->send(ChannelId::Cli, "echo\r"); });
  // Taken before the join, since a joined thread no longer has its id.
  const std::thread::id shell_id = shell.get_id();
  // The result is kept and checked after the joins: an ASSERT that returned here would destroy
  // running threads, which ends the program, and leave the peer spinning on read_on.
  const bool shell_waits_its_turn = test::eventually([&] { return turn_waiter.load() == shell_id; });
  read_on = true;
  shell.join();
  flood.join();
  peer.join();
  EXPECT_TRUE(shell_waits_its_turn);
  const auto cli = std::find(order.begin(), order.end(), static_cast<uint8_t>(ChannelId::Cli));
  ASSERT_NE(cli, order.end());
  // Index 0 or 1 is accepted, as one WifiData frame may already be in the socket when the shell's
  // turn comes.
  EXPECT_LE(cli - order.begin(), 1) << "the shell's frame came after " << (cli - order.begin()) << " WifiData frames";
  link->stop();
}

// A firmware started by hand with --intercom unix:PATH listens for its peer.
TEST(Link, ConnectsToAListeningFirmware) {
  test::TempPath socket_path("intercom.sock");
  const std::string& path = socket_path.str();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the terminating null is copied along with the path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the link connects, so the connection can queue even if the peer thread
  // has not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::FILE* log = std::fopen("/dev/null", "w");
  std::thread peer([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) fake::run(fd, fake::Config{}, log);
    if (fd >= 0) ::close(fd);
  });
  {
    auto link = Link::connect(path, fake_options());
    EXPECT_TRUE(link->wait_ready(ChannelId::Input, kWait));
  }
  peer.join();
  ::close(listener);
  std::fclose(log);
}

}  // namespace
}  // namespace mainproc
