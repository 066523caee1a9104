// The shell over the link, end to end on the simulated board: what the main
// processor sends on channel Cli, what the shell gets, what comes back, and
// how a connection ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_intercom_test_support.h"
#include "containers/pipe.h"
#include "print/print.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/vexu_string.h"

namespace {

using cli_intercom_test::Bytes;
using cli_intercom_test::kPrompt;
using cli_intercom_test::line;
using cli_intercom_test::LogCapture;
using cli_intercom_test::on_host;
using cli_intercom_test::ShellBoard;
using cli_intercom_test::wait_until;
using mainproc::ChannelId;
using testing::ElementsAre;

const std::string kUp = "\033[A";

std::string not_found(const std::string& name) {
  return "\033[31mcould not find command `" + name + "`, try `help`\033[0m";
}

// ---- test commands ----

// "say <text>": the text and a line end.
void say_command(PipeSide*, VexuString* args, void*) { printf_("%s\r\n", vexu_string_get_cstr(args)); }

// Gates the test opens for the blocking commands below.
VexuSemaphore* g_go = nullptr;
VexuSemaphore* g_done = nullptr;
std::atomic<bool> g_hangup_seen{false};

// "burst": on the first gate, 130 bytes in one write; then it waits again.
void burst_command(PipeSide* pipe, VexuString*, void*) {
  (void)vexu_semaphore_acquire(g_go, VexuWaitForever);
  std::string data;
  for (int i = 0; i < 130; ++i) data += static_cast<char>('A' + i % 26);
  EXPECT_EQ(pipe_send(pipe, data.data(), data.size()), data.size());
  (void)vexu_semaphore_acquire(g_done, VexuWaitForever);
}

// "sink": leaves typed bytes alone until the gate opens, then takes them all
// and tells how many.
void sink_command(PipeSide* pipe, VexuString*, void*) {
  (void)vexu_semaphore_acquire(g_go, VexuWaitForever);
  size_t total = 0;
  char buffer[256];
  for (int quiet = 0; quiet < 50; ++quiet) {
    const size_t waiting = pipe_bytes_available(pipe);
    if (waiting > 0) {
      total += pipe_receive(pipe, buffer, waiting < sizeof buffer ? waiting : sizeof buffer);
      quiet = 0;
    } else {
      vexu_delay_ms(1);
    }
  }
  printf_("got %zu\r\n", total);
}

// "hold": runs until the pipe breaks, as a long-running command does.
void hold_command(PipeSide* pipe, VexuString*, void*) {
  while (pipe_state(pipe) == PipeStateOpen) vexu_delay_ms(10);
  g_hangup_seen = true;
}

CliRegistry* test_registry() {
  CliRegistry* registry = cli_registry_alloc();
  cli_registry_add_command(registry, "say", CliCommandFlagDefault, say_command, nullptr);
  cli_registry_add_command(registry, "burst", CliCommandFlagDefault, burst_command, nullptr);
  cli_registry_add_command(registry, "sink", CliCommandFlagDefault, sink_command, nullptr);
  cli_registry_add_command(registry, "hold", CliCommandFlagDefault, hold_command, nullptr);
  g_go = vexu_semaphore_alloc(1, 0);
  g_done = vexu_semaphore_alloc(1, 0);
  g_hangup_seen = false;
  return registry;
}

// ---- tests ----

TEST(CliIntercomService, SpawnOpensTheShellAndTypedBytesReachIt) {
  runtime_test::run([] {
    LogCapture log;
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    EXPECT_TRUE(board.idle());

    const std::string banner = board.open_shell();
    EXPECT_EQ(banner.rfind("\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar", 0), 0u) << mainproc::quoted(banner);
    EXPECT_THAT(banner, testing::HasSubstr("Firmware version: "));
    EXPECT_THAT(banner, testing::EndsWith(")\r\n" + kPrompt));
    EXPECT_EQ(log.count(line('D', "CliIntercom", "ProtocolSpawn")), 1u) << log.text;

    // One Data message with header 0x85 and its 5 bytes.
    board.term().send({0x85, 'h', 'e', 'l', 'l', 'o'});
    board.term().type("\r");
    EXPECT_EQ(board.term().read_until(kPrompt), "hello\r\n" + not_found("hello") + kPrompt);

    board.term().type("say two  spaces\r");
    EXPECT_EQ(board.term().read_until(kPrompt), "say two  spaces\r\ntwo  spaces\r\n" + kPrompt);
    EXPECT_EQ(board.term().disconnects(), 0u);
    EXPECT_EQ(log.count("[E]"), 0u) << log.text;
  });
}

TEST(CliIntercomService, KeystrokesSentBeforeTheSpawnWaitForTheShell) {
  runtime_test::run([] {
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.term().type("say early\r");
    vexu_delay_ms(50);
    EXPECT_TRUE(board.term().output().empty());
    board.term().spawn();
    board.term().read_until(kPrompt);  // the banner
    EXPECT_EQ(board.term().read_until(kPrompt), "say early\r\nearly\r\n" + kPrompt);
  });
}

TEST(CliIntercomService, ABurstOfOutputLeavesInMessagesOf63Bytes) {
  runtime_test::run([] {
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    board.term().type("burst\r");
    board.term().read_until("burst\r\n");
    vexu_delay_ms(50);
    const size_t before = board.term().messages().size();
    const size_t start = board.term().output().size();

    (void)vexu_semaphore_release(g_go);
    ASSERT_TRUE(wait_until([&] { return board.term().output().size() >= start + 130; }));
    vexu_delay_ms(50);
    std::vector<Bytes> burst(board.term().messages().begin() + static_cast<long>(before),
                             board.term().messages().end());
    ASSERT_EQ(burst.size(), 3u);
    EXPECT_EQ(burst[0].size(), 64u);
    EXPECT_EQ(burst[0][0], 0xBF);
    EXPECT_EQ(burst[1].size(), 64u);
    EXPECT_EQ(burst[1][0], 0xBF);
    EXPECT_EQ(burst[2].size(), 5u);
    EXPECT_EQ(burst[2][0], 0x84);
    EXPECT_EQ(board.term().unread().substr(0, 30), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");

    (void)vexu_semaphore_release(g_done);
    EXPECT_EQ(board.term().read_until(kPrompt), kPrompt);
  });
}

// The shell's output is taken when its frame's turn on the link comes: the
// echoed line, the command's answer and the prompt, written while the frame
// waited for another channel's, leave as one Data message.
TEST(CliIntercomService, OutputWrittenWhileItsFrameWaitsForTheLinkGoesInThatFrame) {
  runtime_test::run([] {
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    const size_t before = board.term().messages().size();
    ASSERT_TRUE(intercom_tx_gate_acquire(board.intercom, IntercomChannelIdDebug, VexuWaitForever));
    board.term().type("say hello\r");
    const std::string reply = "say hello\r\nhello\r\n" + kPrompt;
    ASSERT_TRUE(wait_until([&] { return board.intercom->tx_gate.waiting[IntercomChannelIdCli] == 1; }));
    ASSERT_TRUE(wait_until([&] { return pipe_bytes_available(board.service->own_pipe) == reply.size(); }))
        << pipe_bytes_available(board.service->own_pipe) << " of " << reply.size() << " bytes wait for the frame";
    intercom_tx_gate_release(board.intercom);

    EXPECT_EQ(board.term().read_until(kPrompt), reply);
    const std::vector<Bytes> sent(board.term().messages().begin() + static_cast<long>(before),
                                  board.term().messages().end());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x80 | reply.size());
  });
}

struct ExitCase {
  const char* what;
  std::string keys;
  std::string last_output;  // what the shell printed just before it ended
};

TEST(CliIntercomService, ShellExitSendsItsLastOutputThenDisconnectAndANewSpawnStartsAFreshShell) {
  const std::vector<ExitCase> cases = {
      {"exit", "exit\r", "exit\r\n"},
      {"Ctrl+D", "\x04", "^D"},
      {"commands typed ahead of exit", "say one\rsay two\rexit\r", "two\r\n" + kPrompt + "exit\r\n"},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    runtime_test::run([&] {
      LogCapture log;
      ShellBoard board(test_registry());
      ASSERT_TRUE(board.link) << board.link_error;
      board.open_shell();
      // Something to recall in this shell's history.
      board.term().type("say first\r");
      board.term().read_until(kPrompt);

      board.term().type(c.keys);
      ASSERT_TRUE(board.term().wait_disconnects(1));
      EXPECT_EQ(board.term().messages().back(), Bytes{0x40});
      // Nothing of the shell's output is lost behind the Disconnect.
      const std::string before = board.term().output().substr(0, board.term().output_at_disconnect(0));
      EXPECT_THAT(before, testing::EndsWith(c.last_output)) << mainproc::quoted(before);
      EXPECT_EQ(board.term().output().size(), board.term().output_at_disconnect(0));
      ASSERT_TRUE(wait_until([&] { return board.idle(); }));
      EXPECT_EQ(log.count(line('D', "CliShell", "Stopped")), 1u);
      board.term().unread();

      // A fresh shell: its history is empty, so Up recalls nothing.
      board.open_shell();
      board.term().type(kUp + "say second\r");
      EXPECT_EQ(board.term().read_until(kPrompt), "say second\r\nsecond\r\n" + kPrompt);
      board.term().type(kUp);
      EXPECT_EQ(board.term().read_until("say second"), "\033[1G917>: say second");
    });
  }
}

TEST(CliIntercomService, PeerDisconnectIsAnsweredAndEndsTheRunningCommand) {
  runtime_test::run([] {
    LogCapture log;
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    board.term().type("hold\r");
    board.term().read_until("hold\r\n");
    vexu_delay_ms(50);
    EXPECT_FALSE(g_hangup_seen.load());

    board.term().disconnect();
    ASSERT_TRUE(board.term().wait_disconnects(1));
    EXPECT_EQ(board.term().messages().back(), Bytes{0x40});
    EXPECT_EQ(log.count(line('D', "CliIntercom", "ProtocolDisconnect")), 1u) << log.text;
    ASSERT_TRUE(wait_until([&] { return board.idle(); }));
    EXPECT_TRUE(g_hangup_seen.load()) << "the teardown waits for the shell, which waits for its command";

    // A Disconnect while no shell runs changes nothing; the next Spawn works.
    board.term().disconnect();
    vexu_delay_ms(50);
    EXPECT_EQ(board.term().disconnects(), 1u);
    board.term().unread();
    EXPECT_THAT(board.open_shell(), testing::HasSubstr("Welcome to WENDO Bar"));
  });
}

TEST(CliIntercomService, ASendThatFailsEndsTheConnection) {
  runtime_test::run([] {
    LogCapture log;
    mainproc::LinkOptions options;
    options.announce = {};  // the firmware's Cli output has nowhere to go
    ShellBoard board(test_registry(), options);
    ASSERT_TRUE(board.link) << board.link_error;
    board.term().spawn();
    ASSERT_TRUE(wait_until([&] { return log.has("TX failed, disconnecting"); })) << log.text;
    EXPECT_EQ(log.count(line('E', "CliIntercom", "TX failed, disconnecting")), 1u) << log.text;
    ASSERT_TRUE(wait_until([&] { return board.idle(); }));
    EXPECT_EQ(log.count(line('D', "CliShell", "Stopped")), 1u) << log.text;

    // Once the main processor takes the output, a new shell greets it.
    board.peer().announce(ChannelId::Cli);
    EXPECT_THAT(board.open_shell(), testing::HasSubstr("Welcome to WENDO Bar"));
    EXPECT_EQ(board.term().disconnects(), 0u);
  });
}

// The link carries nothing on Cli for longer than a Data message may wait
// (every frame slot taken meanwhile): the session ends, and the main
// processor is told so with a Disconnect once the link takes frames again.
TEST(CliIntercomService, ASendThatFailsIsFollowedByADisconnect) {
  runtime_test::run([] {
    LogCapture log;
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    // Holds the transmit gate as a sender of another channel would.
    ASSERT_TRUE(intercom_tx_gate_acquire(board.intercom, IntercomChannelIdDebug, VexuWaitForever));
    board.term().type("x");
    ASSERT_TRUE(wait_until([&] { return log.has("TX failed, disconnecting"); })) << log.text;
    intercom_tx_gate_release(board.intercom);
    ASSERT_TRUE(board.term().wait_disconnects(1)) << log.text;
    EXPECT_EQ(board.term().messages().back(), Bytes{0x40});
    ASSERT_TRUE(wait_until([&] { return board.idle(); }));
    EXPECT_EQ(log.count(line('D', "CliShell", "Stopped")), 1u) << log.text;
  });
}

TEST(CliIntercomService, ALinkErrorWhileAShellRunsTearsItDown) {
  runtime_test::run([] {
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    LogCapture log;
    // The main processor stops reading: the next output frame stalls, and the
    // link fails with a transmit time-out.
    sim::board_pause_peer_reading(true);
    board.term().type("x");
    ASSERT_TRUE(wait_until([&] { return log.has("Intercom lost sync, signaling death") && board.idle(); })) << log.text;
    EXPECT_EQ(log.count(line('W', "CliIntercom", "Intercom lost sync, signaling death")), 1u) << log.text;
    EXPECT_EQ(log.count(line('D', "CliShell", "Stopped")), 1u) << log.text;
    EXPECT_EQ(log.count("Stop condition reached"), 0u);
  });
}

TEST(CliIntercomService, InputBeyondWhatTheShellCanHoldIsDroppedInsteadOfStoppingTheDevice) {
  runtime_test::run([] {
    ShellBoard board(test_registry());
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    board.term().type("sink\r");
    board.term().read_until("sink\r\n");

    // 6000 keystrokes while the command reads none: the pipe holds 1024 and
    // the receive buffer 4096 of them.
    LogCapture log;
    const std::regex overflow("\\[W\\]\\[CliIntercom\\] \x1b\\[0mInput overflow, ([0-9]+) bytes dropped\r\n");
    auto dropped = [&] {
      size_t sum = 0;
      for (std::sregex_iterator it(log.text.begin(), log.text.end(), overflow), end; it != end; ++it) {
        sum += std::stoul((*it)[1].str());
      }
      return sum;
    };
    const size_t expected = 6000 - CLI_INTERCOM_PIPE_SIZE - CLI_INTERCOM_RX_STREAM_SIZE;
    ASSERT_TRUE(on_host([&] { board.term().type(std::string(6000, 'x')); }));
    // Said when the overflow begins; the rest of the count once it is over.
    ASSERT_TRUE(wait_until([&] { return dropped() > 0; })) << log.text;
    vexu_delay_ms(1000);
    EXPECT_LT(dropped(), expected) << log.text;

    (void)vexu_semaphore_release(g_go);
    EXPECT_EQ(board.term().read_until(kPrompt), "got 5120\r\n" + kPrompt);
    EXPECT_EQ(log.count("Stop condition reached"), 0u);
    EXPECT_TRUE(board.peer().alive());
    board.term().type("say still here\r");
    EXPECT_EQ(board.term().read_until(kPrompt), "say still here\r\nstill here\r\n" + kPrompt);
    EXPECT_EQ(dropped(), expected) << log.text;
  });
}

TEST(CliIntercomService, AnOverflowingShellDoesNotHoldUpTheOtherChannels) {
  runtime_test::run([] {
    ShellBoard board(test_registry(), {}, true);
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    board.term().type("sink\r");
    board.term().read_until("sink\r\n");
    LogCapture log;
    ASSERT_TRUE(on_host([&] { board.term().type(std::string(6000, 'x')); }));
    ASSERT_TRUE(wait_until([&] { return log.has("Input overflow"); })) << log.text;

    // More typing, and behind it a frame of another channel, while simulated
    // time stands still: the receive thread may not wait for room in the
    // shell's input on the way, as no wait could ever end.
    std::string peer_error;
    std::thread peer([&] {
      try {
        board.term().type(std::string(3000, 'y'));
        board.peer().announce(ChannelId::Input);
      } catch (const std::exception& e) {
        peer_error = e.what();
      }
    });
    const std::string ready = line('D', "IntercomChannel", "OTHER side ready: Input");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.has(ready) && std::chrono::steady_clock::now() < deadline) vexu_thread_yield();
    peer.join();
    ASSERT_TRUE(log.has(ready)) << peer_error << log.text;

    (void)vexu_semaphore_release(g_go);
    EXPECT_EQ(board.term().read_until(kPrompt), "got 5120\r\n" + kPrompt);
  });
}

}  // namespace
