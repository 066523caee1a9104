// The intercom service on the simulated board, against the main processor's
// own host library on the far end of USART0's wire: link bring-up, channel
// readiness both ways, frames both ways, and the three ways the link fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreeRTOS.h"
#include "intercom/intercom_watchdog.h"
#include "intercom_test_support.h"
#include "link_peer.h"
#include "mainproc/link.h"
#include "mainproc/wire.h"
#include "task.h"
#include "version/version.h"
#include "vexu/core/record.h"

namespace {

using intercom_test::kHalt;
using intercom_test::line;
using intercom_test::LogCapture;
using intercom_test::wait_until;
using mainproc::ChannelId;
using testing::ElementsAre;
using testing::ExitedWithCode;

// The two services as the launcher starts them (watchdog first).
void start_services() {
  // The thread names matter beyond logging: is_suspended() looks tasks up by them, and the crash
  // texts expected below contain them.
  VexuThread* watchdog = vexu_thread_alloc_service("IntercomWatchdogSrv", 1024, intercom_watchdog_srv, nullptr);
  vexu_thread_set_appid(watchdog, "intercom_watchdog");
  // The priority puts the watchdog above the receive thread, so a callback that spins there cannot
  // keep it from running.
  vexu_thread_set_priority(watchdog, VexuThreadPriorityHighest);
  vexu_thread_start(watchdog);
  VexuThread* service = vexu_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
  vexu_thread_set_appid(service, "intercom");
  vexu_thread_start(service);
}

// The board, the services and the main processor's end of the link, which
// a host thread brings up (its waits must not hold the simulated CPU).
struct LinkedBoard {
  Intercom* intercom = nullptr;
  std::unique_ptr<mainproc::Link> link;
  std::string link_error;

  // Returns when the handshake has ended, whether it succeeded or not. After a failure `link` is
  // null and `link_error` holds the reason, so a test has to check `link` before it calls peer().
  // The log level is set first because the tests look for debug lines written during bring-up.
  explicit LinkedBoard(mainproc::LinkOptions options = {}, bool line_rate_unlimited = false) {
    vexu_log_set_level(VexuLogLevelDebug);
    const int fd = intercom_test::start_board(true, line_rate_unlimited);
    std::atomic<bool> done{false};
    std::thread host = sim_test::start_peer_thread([&] {
      try {
        link = mainproc::Link::attach(fd, sim_test::as_board_peer(options));
      } catch (const std::exception& e) {
        link_error = e.what();
      }
      // Set last on both paths, so whoever sees it true can read `link` or `link_error`.
      done = true;
    });
    start_services();
    intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
    // Waiting here lets simulated time run, so the firmware threads can answer the handshake.
    // Joining straight away would hold the simulated CPU and the handshake with it. The join that
    // follows also ends the use of the locals captured by reference.
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    host.join();
    // The firmware has taken in the peer's announcements.
    if (link) {
      // Without this wait a test could send or inspect a channel before the peer's Meta frames
      // were handled. Only the channels listed in the options are awaited; with announce = {Cli}
      // that is one.
      for (ChannelId id : options.announce) {
        EXPECT_TRUE(
            wait_until([&] { return intercom_test::peer_ready(&intercom->channels[static_cast<unsigned>(id)]); }));
      }
    }
  }

  IntercomStatus status() const { return intercom_get_status(intercom); }
  mainproc::Link& peer() { return *link; }
};

// Payloads received on a channel, in order (receive callbacks run on
// "IntercomRxSrv"; the test thread only looks after waiting).
struct Inbox {
  std::vector<std::string> payloads;
  static void callback(const void* data, size_t size, void* context) {
    // The data points into the receiver's frame, so it is copied. Passing the length keeps zero
    // bytes and lets an empty payload count as an entry.
    static_cast<Inbox*>(context)->payloads.emplace_back(static_cast<const char*>(data), size);
  }
};

// The bytes repeat after 256, and 1019 is no multiple of that, so frames that are swapped or lost
// change the text: the first frame of a long pattern starts with 0x03, the second with 0xE0.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

std::string as_string(const mainproc::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A thread that does not exist counts as not suspended, so waiting on this also waits for the
// thread to be created.
bool is_suspended(const char* thread_name) {
  TaskHandle_t task = xTaskGetHandle(thread_name);
  return task != nullptr && eTaskGetState(task) == eSuspended;
}

// Every status the holder reported, in order.
struct StatusLog {
  // Subscribing reports the current status at once, so the first entry is the status at that
  // moment and later ones are changes.
  std::vector<IntercomStatus> seen;
  static void callback(const void* item, void* context) {
    static_cast<StatusLog*>(context)->seen.push_back(*static_cast<const IntercomStatus*>(item));
  }
};

// Covers a channel opened before the link exists, one opened afterwards, and the peer's
// announcements in the other direction.
TEST(IntercomService, TheLinkComesUpAndChannelsAreAnnouncedBothWays) {
  intercom_test::run([] {
    // Capture starts before the board is built, because the peer's announcements arrive while
    // LinkedBoard is still being constructed.
    LogCapture log;
    // A service that opens its channel before the link is up.
    static std::atomic<int> status_at_open{-1};
    // Started before the services, so both the record and the link are still missing when this
    // thread asks for them. The status keeps its -1 until the open has returned.
    intercom_test::start_thread("EarlyOpener", [] {
      auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
      intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
      status_at_open = intercom_get_status(intercom);
    });

    LinkedBoard board;
    ASSERT_TRUE(board.link) << board.link_error;
    ASSERT_TRUE(wait_until([&] { return status_at_open.load() >= 0; }));
    EXPECT_EQ(status_at_open.load(), IntercomStatusOk) << "open returns only once the link is up";
    EXPECT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Input); }));

    IntercomChannel* cli = intercom_channel_open(board.intercom, IntercomChannelIdCli, nullptr, nullptr);
    // The result points into the service's own array, so the caller has nothing to free.
    EXPECT_EQ(cli, &board.intercom->channels[IntercomChannelIdCli]);
    EXPECT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));
    EXPECT_THAT(board.peer().peer_ready_channels(), ElementsAre(ChannelId::Input, ChannelId::Cli));

    // The peer announced channels 0 to 9 right after the handshake.
    const char* const names[] = {"Input", "Wifi",         "WifiData",  "StatusLights", "Cli",
                                 "Ble",   "CryptoBackup", "TlsCrypto", "Matter",       "SlInfo"};
    // The constructor has waited for the flags; this waits until the ten log lines are complete
    // before they are counted one by one.
    ASSERT_TRUE(wait_until([&] { return log.count("OTHER side ready") == 10; })) << log.text;
    for (unsigned id = 0; id < 10; ++id) {
      EXPECT_EQ(log.count(line('D', "IntercomChannel", std::string("OTHER side ready: ") + names[id])), 1u) << id;
      EXPECT_TRUE(intercom_test::peer_ready(&board.intercom->channels[id])) << id;
    }
    // Debug is channel 10, just past the 0 to 9 that the peer announced.
    EXPECT_FALSE(intercom_test::peer_ready(&board.intercom->channels[IntercomChannelIdDebug]));
    EXPECT_EQ(log.count(line('D', "IntercomChannel", "THIS side ready: Input")), 1u);
    EXPECT_EQ(log.count(line('D', "IntercomChannel", "THIS side ready: Cli")), 1u);
    EXPECT_EQ(log.count("[E]"), 0u) << log.text;

    // A subscriber that comes late is told the current status at once.
    static StatusLog late;
    // The subscription is not undone, so its context is static and outlives this scope.
    vexu_state_subscribe(intercom_get_state(board.intercom), StatusLog::callback, &late);
    EXPECT_THAT(late.seen, ElementsAre(IntercomStatusOk));
  });
}

TEST(IntercomService, FramesCrossTheLinkBothWaysInOrder) {
  intercom_test::run([] {
    LinkedBoard board;
    ASSERT_TRUE(board.link) << board.link_error;
    // The service keeps this pointer as the callback's context after the test body has returned,
    // hence static.
    static Inbox inbox;
    IntercomChannel* cli = intercom_channel_open(board.intercom, IntercomChannelIdCli, Inbox::callback, &inbox);
    ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));

    // Main processor to firmware: whole payloads, in order, empty ones too.
    const std::string full = pattern(1019);
    // Sizes 5, 0, 1 and 1019 cover the empty payload and the largest one that a frame can hold.
    for (const std::string& payload : {std::string("hello"), std::string(), std::string("a"), full}) {
      board.peer().send(ChannelId::Cli, payload);
    }
    ASSERT_TRUE(wait_until([&] { return inbox.payloads.size() == 4; }));
    EXPECT_THAT(inbox.payloads, ElementsAre("hello", "", "a", full));

    // Firmware to main processor: 2500 bytes leave as 1019 + 1019 + 462.
    const std::string data = pattern(2500);
    // The count covers bytes handed over for sending, not bytes received, which is why the peer's
    // queue is waited for next.
    EXPECT_EQ(intercom_tx(cli, data.data(), data.size(), VexuWaitForever), 2500u);
    ASSERT_TRUE(wait_until([&] { return board.peer().queued(ChannelId::Cli) == 3; }));
    std::vector<std::string> frames;
    while (auto payload = board.peer().recv(ChannelId::Cli, mainproc::Millis(0))) frames.push_back(as_string(*payload));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 1019u);
    EXPECT_EQ(frames[1].size(), 1019u);
    EXPECT_EQ(frames[2].size(), 462u);
    EXPECT_EQ(frames[0] + frames[1] + frames[2], data);

    // A shorter frame after a longer one: the stale bytes behind it do not
    // reach the peer's payload.
    EXPECT_EQ(intercom_tx(cli, "xy", 2, 1000), 2u);
    // Both ends work with whole frames, so one short payload is one queue entry of exactly two
    // bytes.
    ASSERT_TRUE(wait_until([&] { return board.peer().queued(ChannelId::Cli) == 1; }));
    EXPECT_EQ(as_string(*board.peer().recv(ChannelId::Cli, mainproc::Millis(0))), "xy");
    EXPECT_TRUE(board.peer().alive()) << board.peer().dead_reason();
    EXPECT_EQ(board.status(), IntercomStatusOk);
  });
}

TEST(IntercomService, DataWaitsForThePeersAnnouncementOrTimesOut) {
  intercom_test::run([] {
    mainproc::LinkOptions options;
    options.announce = {ChannelId::Cli};  // not Ble
    LinkedBoard board(options);
    ASSERT_TRUE(board.link) << board.link_error;
    // Opening does not depend on the peer's readiness; the wait for the announcement happens in
    // intercom_tx.
    IntercomChannel* ble = intercom_channel_open(board.intercom, IntercomChannelIdBle, nullptr, nullptr);
    // The timeout ends before any frame is built, so the count is 0.
    EXPECT_EQ(intercom_tx(ble, "ping", 4, 100), 0u);
    // Gives a frame sent by mistake time to reach the peer before its queue is checked.
    vexu_delay_ms(20);
    EXPECT_EQ(board.peer().queued(ChannelId::Ble), 0u) << "nothing was sent";

    board.peer().announce(ChannelId::Ble);
    // The announcement may still be on its way, so this call waits without limit for the flag to
    // be set.
    EXPECT_EQ(intercom_tx(ble, "ping", 4, VexuWaitForever), 4u);
    ASSERT_TRUE(wait_until([&] { return board.peer().queued(ChannelId::Ble) == 1; }));
    EXPECT_EQ(as_string(*board.peer().recv(ChannelId::Ble, mainproc::Millis(0))), "ping");
  });
}

TEST(IntercomService, AFrameForAChannelNobodyOpenedIsDroppedAndTheLinkGoesOn) {
  intercom_test::run([] {
    LinkedBoard board;
    ASSERT_TRUE(board.link) << board.link_error;
    static Inbox inbox;
    intercom_channel_open(board.intercom, IntercomChannelIdCli, Inbox::callback, &inbox);
    ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));

    LogCapture log;
    const std::string debug = "debug";
    // The frame is encoded and put on the wire by hand because the firmware has not announced
    // Debug.
    board.peer().inject(mainproc::encode_frame(ChannelId::Debug, mainproc::as_bytes(debug)));
    board.peer().send(ChannelId::Cli, "after");
    // Frames are handled in order, so once "after" has arrived the Debug frame has been dealt with
    // and its warning can be counted without another wait.
    ASSERT_TRUE(wait_until([&] { return inbox.payloads.size() == 1; }));
    EXPECT_EQ(inbox.payloads[0], "after");
    EXPECT_EQ(log.count(line('W', "IntercomChannel", "rx_callback==NULL, other side sent data")), 1u) << log.text;
    EXPECT_EQ(board.status(), IntercomStatusOk);
  });
}

// `frame` is a function so that the bytes are built when the case runs. `dump_header` serves
// twice, as text to find in the log and as part of the expected crash output.
struct CorruptCase {
  const char* what;
  std::function<mainproc::Frame()> frame;
  const char* dump_header;
};

// The frame is dumped and reported once as a framing error, its payload reaches no callback, and
// both service threads suspend. The watchdog, still armed, then logs the stop condition, dumps the
// frame again and crashes.
TEST(IntercomService, ACorruptFrameStopsTheLinkAndTheWatchdogStopsTheSystem900MsLater) {
  const std::string text = "payload";
  const std::vector<CorruptCase> cases = {
      {"bad check",
       [&] {
         auto f = mainproc::encode_frame(ChannelId::Cli, mainproc::as_bytes(text));
         // One flipped bit in the low byte of the check; header and data stay as they were.
         f[1022] ^= 0x01;
         return f;
       },
       "chan : 4\r\nsize : 7\r\n"},
      {"size 1020",
       [&] {
         auto f = mainproc::encode_frame(ChannelId::Cli, mainproc::as_bytes(text));
         // 1020 is 0x3FC, so the size bytes become FC 03, one more than a frame can hold.
         f[1] = 1020 & 0xFF;
         f[2] = 1020 >> 8;
         return f;
       },
       "chan : 4\r\nsize : 1020\r\n"},
      {"channel 200 with a good check",
       [&] {
         // The check is computed over the id 200, so the frame is intact and the channel number
         // alone is at fault.
         auto f = mainproc::encode_frame(uint8_t{200}, mainproc::as_bytes(text));
         return f;
       },
       "chan : 200\r\nsize : 7\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runtime_test::run_here([&] {
                  LinkedBoard board;
                  ASSERT_TRUE(board.link) << board.link_error;
                  static Inbox inbox;
                  intercom_channel_open(board.intercom, IntercomChannelIdCli, Inbox::callback, &inbox);
                  ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));
                  static StatusLog statuses;
                  vexu_state_subscribe(intercom_get_state(board.intercom), StatusLog::callback, &statuses);

                  LogCapture log;
                  board.peer().inject(c.frame());
                  // Two threads take part in the stop, so both the service's message and the
                  // suspension of the receive thread are awaited before the checks.
                  ASSERT_TRUE(wait_until([&] {
                    return log.has("Unrecoverable error encountered. Suspending service...") &&
                           is_suspended("IntercomRxSrv");
                  })) << log.text;
                  // The first entry comes from subscribing, the second from the failure; a
                  // repeated report would add a third.
                  EXPECT_THAT(statuses.seen, ElementsAre(IntercomStatusOk, IntercomStatusErrorFraming));
                  EXPECT_EQ(log.count(line('E', "IntercomSrv", "Corrupt frame received")), 1u) << log.text;
                  EXPECT_TRUE(log.has(c.dump_header)) << "the receive thread dumps the frame";
                  EXPECT_TRUE(inbox.payloads.empty());
                  EXPECT_TRUE(is_suspended("IntercomSrv"));
                  // Failures so far must not be hidden by the crash to come.
                  if (testing::Test::HasFailure()) _exit(1);
                  // The expected output needs this marker ahead of the watchdog's line, which
                  // shows that the system was still running after the link had stopped. The delay
                  // then leaves the watchdog 5000 ms to act.
                  VEXU_LOG_I("Test", "link stopped");
                  vexu_delay_ms(5000);
                }),
                ExitedWithCode(kHalt),
                std::string("link stopped.*\\[E\\]\\[IntercomWatchdog\\] .\\[0mStop condition reached\r\n") +
                    c.dump_header + ".*\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached");
  }
}

// How long the receive callback of the watchdog cases below works on a frame,
// and whether it keeps the CPU meanwhile (spins) or waits.
uint32_t g_callback_ms = 0;
bool g_callback_spins = false;
// Counts finished callbacks. Each case runs in its own child process, so it starts from 0 there.
std::atomic<int> g_callback_returns{0};
// Spinning is done in steps of 1 ms and reads g_callback_ms in each round, so the value must not
// change while a callback runs. The counter goes up last, when the work is over.
void slow_callback(const void*, size_t, void*) {
  if (g_callback_spins) {
    for (uint32_t ms = 0; ms < g_callback_ms; ++ms) vexu_delay_us(1000);
  } else {
    vexu_delay_ms(g_callback_ms);
  }
  g_callback_returns++;
}

// The cases of 850 and 950 ms bracket the limit. The 3000 ms cases show that the watchdog acts
// whether the callback gives up the CPU or holds it.
TEST(IntercomService, AReceiveCallbackThatRuns900MsOrMoreStopsTheSystem) {
  struct Case {
    uint32_t ms;
    bool spins;
    bool stops;
  };
  // A callback that holds the CPU is the one the watchdog exists for: it
  // runs above the receive thread, so the callback cannot keep it off.
  const Case cases[] = {{850, false, false}, {950, false, true}, {3000, false, true}, {3000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << (c.spins ? " ms spinning" : " ms waiting"));
    auto body = [&] {
      LinkedBoard board;
      ASSERT_TRUE(board.link) << board.link_error;
      // Both values are read on the receive thread, so they are set before the frame that starts
      // the callback is sent.
      g_callback_ms = c.ms;
      g_callback_spins = c.spins;
      intercom_channel_open(board.intercom, IntercomChannelIdCli, slow_callback, nullptr);
      ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));
      VEXU_LOG_I("Test", "frame sent");
      board.peer().send(ChannelId::Cli, "first");
      // A frame the peer sends only after the callback returned finds the
      // watchdog disarmed: the link goes on.
      ASSERT_TRUE(wait_until([] { return g_callback_returns == 1; }));
      // The first callback has finished, so the change cannot cut it short, and the second one
      // returns without delay.
      g_callback_ms = 0;
      board.peer().send(ChannelId::Cli, "second");
      ASSERT_TRUE(wait_until([] { return g_callback_returns == 2; }));
      // Longer than the 900 ms limit, so a watchdog left armed by either frame would fire here and
      // spoil the exit code 0.
      vexu_delay_ms(2000);
      // The parent sees just the exit code and the output of the child, so checks that failed in
      // here have to be turned into an exit code.
      if (testing::Test::HasFailure()) _exit(1);
    };
    if (c.stops) {
      EXPECT_EXIT(runtime_test::run_here(body), ExitedWithCode(kHalt),
                  "frame sent.*\\[E\\]\\[IntercomWatchdog\\] .\\[0mStop condition reached.*"
                  "\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached");
    } else {
      EXPECT_EXIT(runtime_test::run_here(body), ExitedWithCode(0), "");
    }
  }
}

// The callback returns 500 ms after the first frame. If the watchdog still counted from that
// frame, it would fire 400 ms later, before the 850 ms marker; counting from the return, it fires
// at 900 ms, between the two markers.
TEST(IntercomService, ANextFrameBegunWhileTheCallbackRanMustArriveWithin900MsOfItsEnd) {
  EXPECT_EXIT(runtime_test::run_here([] {
                // The unlimited line rate is needed because the callback below waits for bytes
                // while simulated time stands still.
                LinkedBoard board({}, true);
                ASSERT_TRUE(board.link) << board.link_error;
                // Static like the flag below it, so that the callback can use both without
                // captures.
                static VexuHalSerialHandle* serial = board.intercom->serial;
                static std::atomic<bool> returned{false};
                // 500 ms of work; then, with simulated time standing still,
                // until the next frame's first bytes wait in the port.
                auto callback = [](const void*, size_t, void*) {
                  vexu_delay_ms(500);
                  while (!vexu_hal_serial_rx_available(serial)) vexu_thread_yield();
                  returned = true;
                };
                intercom_channel_open(board.intercom, IntercomChannelIdCli, callback, nullptr);
                ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));
                // A whole frame and the first half of the next, which never ends.
                mainproc::Frame first = mainproc::encode_frame(ChannelId::Cli, mainproc::as_bytes("first"));
                mainproc::Frame second = mainproc::encode_frame(ChannelId::Cli, mainproc::as_bytes("second"));
                std::vector<uint8_t> bytes(first.begin(), first.end());
                // Puts 1024 + 512 bytes on the wire in one piece: the second frame has begun but
                // cannot be completed.
                bytes.insert(bytes.end(), second.begin(), second.begin() + 512);
                board.peer().inject(bytes);
                // Seeing the flag means that the second frame's first bytes were already waiting
                // when the callback ended, which is the condition that arms the watchdog again.
                ASSERT_TRUE(wait_until([] { return returned.load(); }));
                if (testing::Test::HasFailure()) _exit(1);
                // Armed again as the callback returned: 1400 ms after the
                // first frame, not 900.
                vexu_delay_ms(850);
                // The markers bracket the limit. The watchdog's stop line has to appear between
                // them, while its crash report is expected after the second.
                VEXU_LOG_I("Test", "850 ms after the callback");
                vexu_delay_ms(100);
                VEXU_LOG_I("Test", "950 ms after the callback");
                vexu_delay_ms(5000);
              }),
              ExitedWithCode(kHalt),
              "850 ms after the callback.*\\[E\\]\\[IntercomWatchdog\\] .\\[0mStop condition reached.*"
              "950 ms after the callback.*\\[CRASH\\]\\[IntercomWatchdogSrv\\] Stop condition reached");
}

// A stalled transmission is reported as a timeout and suspends both service threads, but unlike a
// corrupt frame it does not stop the system.
TEST(IntercomService, APeerThatStopsTakingDataSuspendsTheService) {
  intercom_test::run([] {
    LinkedBoard board;
    ASSERT_TRUE(board.link) << board.link_error;
    IntercomChannel* cli = intercom_channel_open(board.intercom, IntercomChannelIdCli, nullptr, nullptr);
    ASSERT_TRUE(wait_until([&] { return board.peer().peer_ready(ChannelId::Cli); }));
    static StatusLog statuses;
    vexu_state_subscribe(intercom_get_state(board.intercom), StatusLog::callback, &statuses);

    LogCapture log;
    sim::board_pause_peer_reading(true);
    // The first frame is handed over; its transmission stalls, so the gate
    // does not come back within the call's 50 ms.
    const std::string data = pattern(2500);
    // Of the 2500 bytes the first 1019 fill the transmit frame. The second frame needs the gate,
    // which stays taken while the first is stuck, so the call gives up and returns what it has
    // handed over.
    EXPECT_EQ(intercom_tx(cli, data.data(), data.size(), 50), 1019u);
    ASSERT_TRUE(wait_until([&] { return log.has("Unrecoverable error encountered. Suspending service..."); }))
        << log.text;
    EXPECT_EQ(log.count(line('E', "IntercomSrv", "Other side is not responding")), 1u) << log.text;
    EXPECT_THAT(statuses.seen, ElementsAre(IntercomStatusOk, IntercomStatusErrorTimeout));
    // The log line may come before the suspension, so the thread states are waited for separately.
    EXPECT_TRUE(wait_until([] { return is_suspended("IntercomSrv") && is_suspended("IntercomRxSrv"); }));

    // The link stays down: nothing more is handed over, and the system runs on.
    EXPECT_EQ(intercom_tx(cli, "late", 4, 100), 0u);
    // The peer reads again, yet the suspended service does not return: the gate is not released
    // and the next call hands over nothing either.
    sim::board_pause_peer_reading(false);
    vexu_delay_ms(2000);
    EXPECT_EQ(intercom_tx(cli, "later", 5, 100), 0u);
    EXPECT_EQ(log.count("Stop condition reached"), 0u);
  });
}

TEST(IntercomService, AFailedHandshakeLeavesTheLinkDownForGood) {
  intercom_test::run([] {
    LogCapture log;
    static std::atomic<bool> opened{false};
    // This thread is still blocked when the test ends, which is why the flag it writes is static.
    intercom_test::start_thread("Opener", [] {
      intercom_channel_open(static_cast<Intercom*>(vexu_record_open("intercom")), IntercomChannelIdInput, nullptr,
                            nullptr);
      opened = true;
    });

    mainproc::LinkOptions options;
    std::string other = version_get_githash(version_get());
    // Flipping the lowest bit changes each character but not the length ('0' becomes '1'), so the
    // hashes differ in content alone.
    for (char& ch : other) ch = static_cast<char>(ch ^ 0x01);  // another build
    options.hash = other;
    // Bounds the host's wait for the handshake; the LinkedBoard constructor returns only when that
    // attempt is over.
    options.handshake_timeout = mainproc::Millis(500);
    LinkedBoard board(options);
    EXPECT_FALSE(board.link) << "the main processor sees the handshake fail too";

    ASSERT_TRUE(wait_until([&] { return log.has("Unrecoverable error encountered. Suspending service..."); }))
        << log.text;
    const std::string expected = line('E', "IntercomSync", "Handshake failure, possible version mismatch");
    EXPECT_EQ(log.count(expected), 1u) << log.text;
    EXPECT_EQ(log.count(line('E', "IntercomSrv", "Failed to sync with the other side")), 1u) << log.text;
    EXPECT_EQ(board.status(), IntercomStatusErrorSync);
    EXPECT_TRUE(is_suspended("IntercomSrv"));
    // The lookup gives null because the receive thread does not exist at all, which is different
    // from having been suspended.
    EXPECT_EQ(xTaskGetHandle("IntercomRxSrv"), nullptr) << "reception never started";
    // Gives the opener ample time to get through by mistake before the flag is checked.
    vexu_delay_ms(2000);
    EXPECT_FALSE(opened.load()) << "opening a channel blocks while the link is down";
  });
}

}  // namespace
