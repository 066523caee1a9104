// Channels and channel Meta: readiness in both directions, receive callbacks
// and the contract checks of the channel interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom_test_support.h"
#include "vexu/core/semaphore.h"

namespace {

using intercom_test::bare_intercom;
using intercom_test::line;
using intercom_test::LogCapture;
using intercom_test::peer_ready;
using intercom_test::run;
using intercom_test::start_thread;
using intercom_test::wait_until;

// Delivers `payload` on `channel` as the receive thread would.
void deliver(Intercom* intercom, IntercomChannelId channel, const std::vector<uint8_t>& payload) {
  // The static frame is reused by each call, so bytes of an earlier payload stay behind the new
  // size, and two threads must not deliver at the same time.
  static IntercomFrame frame;
  intercom_build_frame(&frame, channel, payload.data(), payload.size());
  // The channel's handler runs on the caller's thread, so its effects are complete when this
  // returns. No test installs a callback for Meta; the one that answers there comes with the
  // instance.
  intercom_channel_call_callback(&intercom->channels[channel], &frame);
}

// A payload is the message type followed by a channel id. A null `log` means that nothing may be
// logged.
struct MetaCase {
  const char* what;
  std::vector<uint8_t> payload;
  int ready;  // the channel that becomes ready, or -1
  const char* log;
};

// Payload {0, 4} must set the flag of channel 4, leave the other ten clear and log the name Cli.
// The types 2, 7 and 255 must leave all flags clear.
TEST(IntercomMeta, ChannelReadyMarksTheNamedChannelAndUnknownTypesAreIgnored) {
  run([] {
    // The readiness lines have level D, so the capture below depends on this level.
    vexu_log_set_level(VexuLogLevelDebug);
    const std::vector<MetaCase> cases = {
        {"ChannelReady(Cli)", {0, 4}, 4, "OTHER side ready: Cli"},
        {"ChannelReady(WifiControl)", {0, 1}, 1, "OTHER side ready: Wifi"},
        {"ChannelReady(Input)", {0, 0}, 0, "OTHER side ready: Input"},
        {"ChannelReady(Debug)", {0, 10}, 10, "OTHER side ready: Debug"},
        {"type 7", {7, 4}, -1, nullptr},
        {"type 2", {2, 4}, -1, nullptr},
        {"type 255", {255, 0}, -1, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // A readiness flag stays set once raised, so each case needs an instance of its own.
      Intercom* intercom = bare_intercom();
      LogCapture log;
      deliver(intercom, IntercomChannelIdMeta, c.payload);
      // Meta is left out because awaiting it trips a check. With `ready` at -1 no id compares
      // equal, so all eleven channels must report false.
      for (unsigned id = 0; id < IntercomChannelIdMeta; ++id) {
        EXPECT_EQ(peer_ready(&intercom->channels[id]), static_cast<int>(id) == c.ready) << "channel " << id;
      }
      if (c.log != nullptr) {
        EXPECT_TRUE(log.has(line('D', "IntercomChannel", c.log))) << log.text;
      } else {
        EXPECT_EQ(log.text, "");
      }
    }
  });
}

struct MetaCrashCase {
  const char* what;
  std::vector<uint8_t> payload;
  const char* message;
};

TEST(IntercomMeta, BrokenMessagesFromThePeerCrash) {
  // Payloads of 0, 1 and 3 bytes fail because a message has exactly two. Id 11 is Meta itself and
  // 12 the first value past the channels. Type 1 crashes with a message of its own, unlike the
  // unknown types of the test above, which are ignored.
  const std::vector<MetaCrashCase> cases = {
      {"3 bytes", {0, 4, 0}, "vexu_check failed"},
      {"1 byte", {0}, "vexu_check failed"},
      {"empty", {}, "vexu_check failed"},
      {"type 1, the end marker", {1, 4}, "Fatal Error"},
      {"ChannelReady(Meta)", {0, 11}, "vexu_check failed"},
      {"ChannelReady(12)", {0, 12}, "vexu_check failed"},
      {"ChannelReady(200)", {0, 200}, "vexu_check failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_EXIT runs the body in a child process, so a crash ends that child and the loop goes
    // on.
    EXPECT_INTERCOM_CRASH([&] { deliver(bare_intercom(), IntercomChannelIdMeta, c.payload); },
                          std::string("[Test] ") + c.message);
  }
}

TEST(IntercomChannel, AwaitingPeerReadinessReturnsOnceTheFlagIsSetAndKeepsIt) {
  run([] {
    Intercom* intercom = bare_intercom();
    IntercomChannel* cli = &intercom->channels[IntercomChannelIdCli];
    EXPECT_FALSE(intercom_channel_await_peer_ready(cli, 0));
    // Nothing has been delivered yet, so this call has to run out its wait and report false.
    EXPECT_FALSE(intercom_channel_await_peer_ready(cli, 20));

    // The 30 ms delay lets the test thread block in its endless wait first, so the delivery has to
    // wake it.
    start_thread("Peer", [intercom] {
      vexu_delay_ms(30);
      deliver(intercom, IntercomChannelIdMeta, {0, IntercomChannelIdCli});
    });
    EXPECT_TRUE(intercom_channel_await_peer_ready(cli, VexuWaitForever));
    EXPECT_TRUE(intercom_channel_await_peer_ready(cli, 0)) << "the flag stays set";
    EXPECT_FALSE(peer_ready(&intercom->channels[IntercomChannelIdBle]));
  });
}

TEST(IntercomChannel, FramesReachTheChannelsCallbackOrAreDroppedWithAWarning) {
  run([] {
    struct Seen {
      const void* data = nullptr;
      size_t size = 0;
      void* context = nullptr;
      int calls = 0;
    };
    // Static, so that the callback below can write to it without a capture and still convert to a
    // plain function pointer.
    static Seen seen;
    Intercom* intercom = bare_intercom();
    static IntercomFrame frame;
    const char text[] = "abc";
    intercom_build_frame(&frame, IntercomChannelIdBle, text, 3);

    {
      // The inner scope ends this capture before the callback is set, so the second capture sees
      // the second call alone.
      LogCapture log;
      intercom_channel_call_callback(&intercom->channels[IntercomChannelIdBle], &frame);
      EXPECT_EQ(log.count(line('W', "IntercomChannel", "rx_callback==NULL, other side sent data")), 1u) << log.text;
    }

    intercom_channel_set_callback(
        &intercom->channels[IntercomChannelIdBle],
        [](const void* data, size_t size, void* context) {
          seen.data = data;
          seen.size = size;
          seen.context = context;
          seen.calls++;
        },
        &seen);
    LogCapture log;
    intercom_channel_call_callback(&intercom->channels[IntercomChannelIdBle], &frame);
    EXPECT_EQ(seen.calls, 1);
    // Equal pointers mean that no copy is made: a callback that needs the bytes later must copy
    // them before the frame is reused.
    EXPECT_EQ(seen.data, static_cast<const void*>(frame.data)) << "the payload is handed over in place";
    EXPECT_EQ(seen.size, 3u);
    EXPECT_EQ(seen.context, &seen);
    EXPECT_EQ(log.text, "");
  });
}

TEST(IntercomChannel, ReadinessIsAnnouncedOnMetaOnceTheGateOpens) {
  run([] {
    vexu_log_set_level(VexuLogLevelDebug);
    // With the gate closed, the sender started below has to block before its frame is built.
    Intercom* intercom = bare_intercom(/*gate_open=*/false);
    LogCapture log;
    static volatile bool returned = false;
    start_thread("Opener", [intercom] {
      intercom_channel_send_ready(&intercom->channels[IntercomChannelIdCli]);
      returned = true;
    });
    vexu_delay_ms(50);
    EXPECT_FALSE(returned) << "the announcement waits for the gate";
    EXPECT_FALSE(log.has("THIS side ready"));

    intercom_tx_gate_release(intercom);
    ASSERT_TRUE(wait_until([] { return returned; }));
    EXPECT_TRUE(log.has(line('D', "IntercomChannel", "THIS side ready: Cli"))) << log.text;
    const auto wire = intercom_test::wire_bytes(intercom->tx_frame);
    // 0x0B is Meta (11), 0x02 0x00 the size 2 with its low byte first, 0x00 the ChannelReady type
    // and 0x04 Cli. The check 0x29F9 sits at 1022, again low byte first.
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 5),
              (std::vector<uint8_t>{0x0B, 0x02, 0x00, 0x00, 0x04}));
    EXPECT_EQ(wire[1022], 0xF9);
    EXPECT_EQ(wire[1023], 0x29);
    // No service loop runs on a bare instance, so nothing sends the frame, and the taken gate
    // keeps a second sender from overwriting it.
    EXPECT_TRUE(intercom_tx_gate_is_taken(intercom)) << "the gate stays taken until the frame is sent";
  });
}

struct ContractCase {
  const char* what;
  std::function<void(Intercom*)> call;
};

TEST(IntercomChannel, ContractViolationsOfTheChannelInterfaceCrash) {
  const uint8_t byte = 0;
  // Meta belongs to the service itself, so opening, announcing and awaiting it are all refused.
  // Sending 0 bytes is refused too, although a received payload may be empty.
  const std::vector<ContractCase> cases = {
      {"open without instance",
       [](Intercom*) { intercom_channel_open(nullptr, IntercomChannelIdCli, nullptr, nullptr); }},
      {"open Meta", [](Intercom* i) { intercom_channel_open(i, IntercomChannelIdMeta, nullptr, nullptr); }},
      {"open channel 12", [](Intercom* i) { intercom_channel_open(i, IntercomChannelIdMax, nullptr, nullptr); }},
      {"tx without channel", [&](Intercom*) { intercom_tx(nullptr, &byte, 1, 0); }},
      {"tx without data", [](Intercom* i) { intercom_tx(&i->channels[IntercomChannelIdCli], nullptr, 1, 0); }},
      {"tx of 0 bytes", [&](Intercom* i) { intercom_tx(&i->channels[IntercomChannelIdCli], &byte, 0, 0); }},
      {"state without instance", [](Intercom*) { intercom_get_state(nullptr); }},
      {"announce Meta", [](Intercom* i) { intercom_channel_send_ready(&i->channels[IntercomChannelIdMeta]); }},
      {"await Meta", [](Intercom* i) { intercom_channel_await_peer_ready(&i->channels[IntercomChannelIdMeta], 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The instance is made inside the body, because the thread that builds it becomes the owner of
    // its event loop.
    EXPECT_INTERCOM_CRASH([&] { c.call(bare_intercom()); }, "[Test] vexu_check failed");
  }
}

}  // namespace
