// Link synchronisation over USART0's simulated wire: presence on CTS and the
// git-hash handshake against peers that answer right, late, wrongly or not
// at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "intercom/intercom_sync.h"
#include "version/version.h"
#include "intercom_test_support.h"

// What the sequence reads, replaced for the cases below: while a pattern is
// set, the n-th CTS sample is low exactly when pattern[n % size] is '_'
// ('^': high); while the control string is overridden, the version record
// gives that text as its git hash.
namespace overrides {
std::string cts_pattern;
size_t cts_samples = 0;
const char* control_string = nullptr;
}  // namespace overrides

extern "C" {
bool __real_vexu_hal_serial_get_pin_state(VexuHalSerialHandle* handle, VexuHalSerialPin pin);
bool __wrap_vexu_hal_serial_get_pin_state(VexuHalSerialHandle* handle, VexuHalSerialPin pin) {
  const bool real = __real_vexu_hal_serial_get_pin_state(handle, pin);
  if (pin != VexuHalSerialPinCts || overrides::cts_pattern.empty()) return real;
  const std::string& p = overrides::cts_pattern;
  return p[overrides::cts_samples++ % p.size()] == '^';
}
const char* __real_version_get_githash(const Version* v);
const char* __wrap_version_get_githash(const Version* v) {
  return overrides::control_string != nullptr ? overrides::control_string : __real_version_get_githash(v);
}
}  // extern "C"

namespace {

using intercom_test::line;
using intercom_test::LogCapture;

// A host-side peer that answers every byte the firmware sends with what
// `answer` gives for the byte's position.
class RawPeer {
 public:
  using Answer = std::function<std::string(size_t index)>;
  RawPeer(int fd, Answer answer) : fd_(fd), answer_(std::move(answer)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~RawPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void loop() {
    size_t index = 0;
    while (!stop_) {
      pollfd pfd = {fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char byte;
      if (::recv(fd_, &byte, 1, 0) != 1) return;
      {
        std::lock_guard lock(mutex_);
        received_ += byte;
      }
      const std::string reply = answer_(index++);
      if (!reply.empty()) ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  int fd_;
  Answer answer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
};

// USART0 brought up as the intercom service does before it synchronises.
VexuHalSerialHandle* open_port() {
  VexuHalSerialHandle* serial = vexu_hal_serial_control_acquire(VexuHalSerialIdUsart0);
  vexu_hal_serial_init(serial, 11250000);
  vexu_hal_serial_set_hw_flow_control(serial, VexuHalSerialHwFlowControlRtsCts);
  return serial;
}

enum class Wire { Peer, NoPeer, CtsHeldHigh };

struct SyncCase {
  const char* what;
  Wire wire;
  // The peer's answer to the firmware's character at `index` of `hash`.
  std::function<std::string(const std::string& hash, size_t index)> answer;
  bool synced;
  const char* error;  // the log line on failure
  size_t sent;        // characters of the 8-character hash the firmware sends
};

TEST(IntercomSync, PresenceAndHandshakeAgainstDifferentPeers) {
  const auto mirror = [](const std::string& hash, size_t i) { return std::string(1, hash[i]); };
  const char* const kNoPresence = "No presence signal from the other side";
  const char* const kHandshake = "Handshake failure, possible version mismatch";
  const std::vector<SyncCase> cases = {
      {"a peer with the same build", Wire::Peer, mirror, true, nullptr, 8},
      {"a peer that answers a wrong byte before each right one", Wire::Peer,
       [](const std::string& hash, size_t i) { return std::string("#") + hash[i]; }, true, nullptr, 8},
      {"a peer with a build that differs at the fourth character", Wire::Peer,
       [](const std::string& hash, size_t i) {
         return std::string(1, i == 3 ? static_cast<char>(hash[i] ^ 1) : hash[i]);
       },
       false, kHandshake, 4},
      {"a peer that is present but silent", Wire::Peer, [](const std::string&, size_t) { return std::string(); }, false,
       kHandshake, 1},
      {"no peer on the wire", Wire::NoPeer, mirror, false, kNoPresence, 0},
      {"a peer holding CTS high", Wire::CtsHeldHigh, mirror, false, kNoPresence, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    intercom_test::run([&] {
      const int fd = intercom_test::start_board(c.wire != Wire::NoPeer);
      if (c.wire == Wire::CtsHeldHigh) sim::board_drive_cts(true);
      const std::string hash = intercom_get_control_string();
      ASSERT_EQ(hash.size(), 8u);
      std::unique_ptr<RawPeer> peer;
      if (fd >= 0) peer = std::make_unique<RawPeer>(fd, [&](size_t i) { return c.answer(hash, i); });
      VexuHalSerialHandle* serial = open_port();

      LogCapture log;
      const uint32_t start = vexu_get_tick();
      EXPECT_EQ(intercom_sync_serial(serial), c.synced);
      const uint32_t elapsed = vexu_get_tick() - start;

      if (c.synced) {
        EXPECT_EQ(log.text, "");
        EXPECT_LT(elapsed, 1000u);
      } else {
        EXPECT_EQ(log.count(line('E', "IntercomSync", c.error)), 1u) << log.text;
        EXPECT_EQ(log.count("[E]"), 1u) << "one failure line";
        // Presence and handshake share one budget of 1000 ticks.
        EXPECT_GE(elapsed, 1000u);
        EXPECT_LE(elapsed, 1002u);
      }
      if (peer) {
        const std::string expected = hash.substr(0, c.sent);
        intercom_test::wait_until([&] { return peer->received().size() >= expected.size(); });
        vexu_delay_ms(5);
        EXPECT_EQ(peer->received(), expected) << "exactly these characters, without their terminator";
      }
    });
  }
}

TEST(IntercomSync, PresenceNeedsCtsLowForAHundredSamplesMoreThanHigh) {
  intercom_test::run([] {
    const int fd = intercom_test::start_board();
    const std::string hash = intercom_get_control_string();
    RawPeer peer(fd, [&](size_t i) { return std::string(1, hash[i]); });
    VexuHalSerialHandle* serial = open_port();

    // CTS high for the first 300 ms, then the peer lets it follow its
    // presence: the sequence waits and then succeeds within its budget.
    sim::board_drive_cts(true);
    intercom_test::start_thread(
        "Releaser",
        [] {
          vexu_delay_ms(300);
          sim::board_release_cts();
        },
        VexuThreadPriorityHigh);
    const uint32_t start = vexu_get_tick();
    EXPECT_TRUE(intercom_sync_serial(serial));
    EXPECT_GE(vexu_get_tick() - start, 300u);
  });
}

TEST(IntercomSync, PresenceCountsLowSamplesAgainstHighOnes) {
  struct Case {
    const char* pattern;  // CTS sample by sample, repeated
    bool present;
    size_t samples;  // taken until presence was proven (present only)
  };
  const Case cases[] = {
      // A toggling line never gets there, whatever the budget.
      {"_^", false, 0},
      {"^_", false, 0},
      // Two low for one high: one net sample in three, and the peak of each
      // three is two above where it started.
      {"__^", true, 3 * 98 + 2},
      {"_", true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    intercom_test::run([&] {
      const int fd = intercom_test::start_board();
      const std::string hash = intercom_get_control_string();
      RawPeer peer(fd, [&](size_t i) { return std::string(1, hash[i]); });
      VexuHalSerialHandle* serial = open_port();
      overrides::cts_pattern = c.pattern;
      overrides::cts_samples = 0;
      const uint32_t start = vexu_get_tick();
      EXPECT_EQ(intercom_sync_wait_for_other_side(serial, start), c.present);
      if (c.present) {
        EXPECT_EQ(overrides::cts_samples, c.samples);
      } else {
        EXPECT_GE(vexu_get_tick() - start, 1000u);
      }
      overrides::cts_pattern.clear();
    });
  }
}

TEST(IntercomSync, AnEmptyControlStringNeedsNoHandshake) {
  intercom_test::run([] {
    const int fd = intercom_test::start_board();
    // A peer that would answer anything, to show that nothing is asked.
    RawPeer peer(fd, [](size_t) { return std::string("x"); });
    VexuHalSerialHandle* serial = open_port();
    overrides::control_string = "";
    LogCapture log;
    const uint32_t start = vexu_get_tick();
    EXPECT_TRUE(intercom_sync_serial(serial));
    EXPECT_LT(vexu_get_tick() - start, 1000u);
    EXPECT_EQ(log.text, "");
    vexu_delay_ms(5);
    EXPECT_EQ(peer.received(), "");
    overrides::control_string = nullptr;
  });
}

}  // namespace
