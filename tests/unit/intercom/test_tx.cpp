// The transmit path of intercom_tx: readiness wait, splitting into frames and
// the time budget, against a stand-in for the service loop that records each
// frame instead of sending it and gives the gate back after a set time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "intercom_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/record.h"

namespace {

using intercom_test::bare_intercom;
using intercom_test::run;
using testing::ElementsAre;

struct FakeService {
  uint32_t hold_ms = 0;  // how long each frame takes "on the wire"
  Intercom* intercom = nullptr;
  VexuEventLoopTimer* sent_timer = nullptr;
  std::vector<std::string> frames;  // payloads, in order
  std::vector<IntercomChannelId> channels;
  bool all_valid = true;

  static void on_event(uint32_t events, void* context) {
    auto* self = static_cast<FakeService*>(context);
    if ((events & IntercomCustomEventDataAvailable) == 0) return;
    const IntercomFrame& frame = self->intercom->tx_frame;
    self->all_valid = self->all_valid && intercom_frame_is_valid(&frame);
    self->channels.push_back(frame.channel_id);
    self->frames.emplace_back(reinterpret_cast<const char*>(frame.data), size_t{frame.data_size});
    vexu_event_loop_timer_start(self->sent_timer, self->hold_ms);
  }
  static void on_sent(void* context) { intercom_tx_gate_release(static_cast<FakeService*>(context)->intercom); }

  // Runs the loop on its own thread and returns once the instance exists.
  void start() {
    intercom_test::start_thread("FakeIntercomSrv", [this] {
      intercom = bare_intercom();
      sent_timer = vexu_event_loop_timer_alloc(intercom->event_loop, on_sent, VexuEventLoopTimerTypeOnce, this);
      vexu_event_loop_set_custom_event_callback(intercom->event_loop, on_event, this);
      vexu_record_create("fake_intercom", intercom);
      vexu_event_loop_run(intercom->event_loop);
    });
    vexu_record_open("fake_intercom");
  }

  IntercomChannel* channel(IntercomChannelId id) { return &intercom->channels[id]; }
  void announce(IntercomChannelId id) {
    static IntercomFrame frame;
    const uint8_t ready[2] = {IntercomMetaTypeChannelReady, id};
    intercom_build_frame(&frame, IntercomChannelIdMeta, ready, sizeof ready);
    intercom_channel_call_callback(channel(IntercomChannelIdMeta), &frame);
  }
};

std::string tx_pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + 5);
  return s;
}

std::vector<size_t> sizes(const std::vector<std::string>& frames) {
  std::vector<size_t> out;
  for (const auto& f : frames) out.push_back(f.size());
  return out;
}

TEST(IntercomTx, LongDataLeavesAsConsecutiveFramesOfAtMost1019Bytes) {
  run([] {
    static FakeService service;
    service.start();
    service.announce(IntercomChannelIdWifiData);
    const std::string data = tx_pattern(2500);
    EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdWifiData), data.data(), data.size(), VexuWaitForever),
              2500u);
    ASSERT_TRUE(intercom_test::wait_until([] { return service.frames.size() == 3; }));
    EXPECT_THAT(sizes(service.frames), ElementsAre(1019u, 1019u, 462u));
    EXPECT_EQ(service.frames[0] + service.frames[1] + service.frames[2], data);
    EXPECT_THAT(service.channels,
                ElementsAre(IntercomChannelIdWifiData, IntercomChannelIdWifiData, IntercomChannelIdWifiData));
    EXPECT_TRUE(service.all_valid);
  });
}

TEST(IntercomTx, NothingIsSentOnAChannelThePeerNeverAnnounced) {
  run([] {
    static FakeService service;
    service.start();
    service.announce(IntercomChannelIdCli);
    const std::string data = tx_pattern(10);
    EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdBle), data.data(), data.size(), 100), 0u);
    EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdBle), data.data(), data.size(), 0), 0u);
    vexu_delay_ms(10);
    EXPECT_TRUE(service.frames.empty());
  });
}

TEST(IntercomTx, TheTimeoutBoundsTheWholeCall) {
  run([] {
    static FakeService service;
    service.hold_ms = 100;
    service.start();
    service.announce(IntercomChannelIdCli);
    const std::string data = tx_pattern(2500);
    // The first frame takes the open gate; the second would need it within
    // what is left of the 50 ms, but the first holds it for 100.
    EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdCli), data.data(), data.size(), 50), 1019u);
    vexu_delay_ms(200);
    EXPECT_THAT(sizes(service.frames), ElementsAre(1019u));
    // A later call goes on once the gate is free again.
    EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdCli), data.data(), 5, 50), 5u);
  });
}

// Senders of one channel that wait together each get the gate once; one
// whose time runs out first leaves with nothing sent and its turn goes to
// the others (no hand-over lost, none given twice).
TEST(IntercomTx, SendersOfOneChannelWaitingTogetherAreEachServedOnce) {
  run([] {
    static FakeService service;
    service.hold_ms = 30;
    service.start();
    service.announce(IntercomChannelIdBle);
    service.announce(IntercomChannelIdCli);
    ASSERT_EQ(intercom_tx(service.channel(IntercomChannelIdBle), "b", 1, VexuWaitForever), 1u);
    static int done = 0;
    static size_t gave_up = 99;
    for (const char* text : {"1", "2", "3"}) {
      intercom_test::start_thread("Cli", [text] {
        EXPECT_EQ(intercom_tx(service.channel(IntercomChannelIdCli), text, 1, VexuWaitForever), 1u);
        ++done;
      });
    }
    intercom_test::start_thread("Impatient", [] {
      gave_up = intercom_tx(service.channel(IntercomChannelIdCli), "x", 1, 10);
      ++done;
    });
    ASSERT_TRUE(intercom_test::wait_until([] { return done == 4; }));
    // The last frame's hold ends with the gate given back.
    ASSERT_TRUE(intercom_test::wait_until([] { return !intercom_tx_gate_is_taken(service.intercom); }));
    EXPECT_EQ(gave_up, 0u);
    std::vector<std::string> cli;
    for (size_t i = 0; i < service.frames.size(); ++i) {
      if (service.channels[i] == IntercomChannelIdCli) cli.push_back(service.frames[i]);
    }
    std::sort(cli.begin(), cli.end());
    EXPECT_THAT(cli, ElementsAre("1", "2", "3"));
    EXPECT_FALSE(intercom_tx_gate_is_taken(service.intercom));
  });
}

// A sender that never pauses, on a thread above every service's priority,
// does not hold the link while other channels have frames waiting: from the
// moment they wait, the gate goes to each channel in turn.
TEST(IntercomTx, TheGateServesWaitingChannelsInTurnWhateverTheSendersPriority) {
  run([] {
    static FakeService service;
    service.hold_ms = 1;
    service.start();
    static constexpr IntercomChannelId kOthers[] = {IntercomChannelIdCli, IntercomChannelIdTlsCrypto};
    service.announce(IntercomChannelIdWifiData);
    for (IntercomChannelId id : kOthers) service.announce(id);
    constexpr int kHogFrames = 40, kOtherFrames = 5;
    static volatile bool hog_done = false;
    intercom_test::start_thread(
        "Hog",
        [] {
          const std::string frame = tx_pattern(1019);
          for (int i = 0; i < kHogFrames; ++i) {
            intercom_tx(service.channel(IntercomChannelIdWifiData), frame.data(), frame.size(), VexuWaitForever);
          }
          hog_done = true;
        },
        static_cast<VexuThreadPriority>(27));
    ASSERT_TRUE(intercom_test::wait_until([] { return service.frames.size() >= 3; }));
    static size_t waiting_from = 0;
    static int others_done = 0;
    waiting_from = service.frames.size();
    for (IntercomChannelId id : kOthers) {
      intercom_test::start_thread("Other", [id] {
        for (int i = 0; i < kOtherFrames; ++i) intercom_tx(service.channel(id), "x", 1, VexuWaitForever);
        ++others_done;
      });
    }
    ASSERT_TRUE(intercom_test::wait_until([] { return hog_done && others_done == 2; }));
    ASSERT_TRUE(intercom_test::wait_until([] { return service.frames.size() == kHogFrames + 2 * kOtherFrames + 0u; }));
    // From the frame on its way when they began to wait until the last of
    // theirs, WifiData never has two frames in a row.
    const std::vector<IntercomChannelId>& order = service.channels;
    size_t last_other = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] != IntercomChannelIdWifiData) last_other = i;
    }
    std::string shown;
    for (IntercomChannelId id : order)
      shown += id == IntercomChannelIdWifiData ? 'W' : id == IntercomChannelIdCli ? 'C' : 'T';
    size_t twice_in_a_row = 0;
    for (size_t i = waiting_from + 1; i <= last_other && twice_in_a_row == 0; ++i) {
      if (order[i] == IntercomChannelIdWifiData && order[i - 1] == IntercomChannelIdWifiData) twice_in_a_row = i;
    }
    EXPECT_EQ(twice_in_a_row, 0u) << shown << " (others waiting from frame " << waiting_from << ")";
    EXPECT_LE(last_other, waiting_from + 3 * kOtherFrames) << shown;
  });
}

// The shell's frames go ahead of the turn, one between two frames of the
// others: while a shell sender waits, every other frame on the line is one of
// its, and the other channels still take turns between them.
TEST(IntercomTx, TheShellGoesAheadOfTheTurnButNeverTwiceRunning) {
  run([] {
    static FakeService service;
    service.hold_ms = 1;
    service.start();
    static constexpr IntercomChannelId kSenders[] = {IntercomChannelIdWifiData, IntercomChannelIdTlsCrypto,
                                                     IntercomChannelIdCli};
    for (IntercomChannelId id : kSenders) service.announce(id);
    constexpr int kFrames = 6;
    static int done = 0;
    for (IntercomChannelId id : kSenders) {
      intercom_test::start_thread("Sender", [id] {
        const std::string frame = tx_pattern(1019);
        for (int i = 0; i < kFrames; ++i) intercom_tx(service.channel(id), frame.data(), frame.size(), VexuWaitForever);
        ++done;
      });
    }
    ASSERT_TRUE(intercom_test::wait_until([] { return done == 3; }));
    ASSERT_TRUE(intercom_test::wait_until([] { return service.frames.size() == 3 * kFrames + 0u; }));
    const std::vector<IntercomChannelId>& order = service.channels;
    std::string shown;
    for (IntercomChannelId id : order)
      shown += id == IntercomChannelIdWifiData ? 'W' : id == IntercomChannelIdCli ? 'C' : 'T';
    // The first frame goes to whoever came first; from the shell's second
    // frame on, it waits while the others send.
    const size_t first = shown.find('C', 1), last = shown.rfind('C');
    ASSERT_NE(first, std::string::npos) << shown;
    for (size_t i = first; i <= last; ++i) {
      EXPECT_EQ(shown[i] == 'C', (i - first) % 2 == 0) << shown << " at " << i;
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'C'), kFrames) << shown;
    // Between two of the shell's frames the others take turns.
    std::string others;
    for (char c : shown.substr(first, last - first))
      if (c != 'C') others += c;
    EXPECT_EQ(others.find("WW"), std::string::npos) << shown;
    EXPECT_EQ(others.find("TT"), std::string::npos) << shown;
  });
}

}  // namespace

// intercom_tx_fill writes the payload once the frame is the sender's: not at
// all when the peer never announced the channel or the gate stays taken past
// the timeout; a fill with nothing to send sends no frame and frees the gate.
TEST(IntercomTx, AFilledFrameIsWrittenOnlyOnceItIsTheSenders) {
  run([] {
    static FakeService service;
    service.hold_ms = 100;
    service.start();
    service.announce(IntercomChannelIdCli);
    struct Fill {
      std::string data;
      int calls = 0;
      static size_t into(uint8_t* out, size_t room, void* context) {
        auto* self = static_cast<Fill*>(context);
        ++self->calls;
        EXPECT_EQ(room, INTERCOM_FRAME_DATA_SIZE);
        std::copy(self->data.begin(), self->data.end(), out);
        return self->data.size();
      }
    };
    IntercomChannel* cli = service.channel(IntercomChannelIdCli);

    Fill unannounced{"x"};
    EXPECT_EQ(intercom_tx_fill(service.channel(IntercomChannelIdBle), Fill::into, &unannounced, 20), 0u);
    EXPECT_EQ(unannounced.calls, 0);

    Fill first{tx_pattern(40)};
    EXPECT_EQ(intercom_tx_fill(cli, Fill::into, &first, 20), 40u);
    Fill late{"y"};  // the first frame holds the gate for 100 ms
    EXPECT_EQ(intercom_tx_fill(cli, Fill::into, &late, 20), 0u);
    EXPECT_EQ(late.calls, 0);

    Fill nothing{""};
    EXPECT_EQ(intercom_tx_fill(cli, Fill::into, &nothing, 200), 0u);
    EXPECT_EQ(nothing.calls, 1);
    // The gate is free at once again.
    EXPECT_EQ(intercom_tx(cli, "z", 1, 0), 1u);
    ASSERT_TRUE(intercom_test::wait_until([] { return service.frames.size() == 2; }));
    EXPECT_EQ(service.frames[0], first.data);
    EXPECT_EQ(service.frames[1], "z");
    EXPECT_TRUE(service.all_valid);
  });
}
