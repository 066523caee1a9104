// Helpers of the shell-over-the-link tests: the simulated board with the
// intercom and the shell service running, a registry of test commands behind
// record "cli", and the main processor's side of channel Cli played by the
// independent host library (tools/mainproc) on the far end of USART0's wire.
//
// The test body runs on a simulated thread that holds the simulated CPU while
// it runs, so it never blocks in host code: it polls the host library
// without waiting and lets simulated time pass between polls.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_intercom/cli_intercom.h"
#include "cli_intercom/cli_intercom_private.h"
#include "intercom/intercom.h"
#include "intercom/intercom_private.h"
#include "intercom/intercom_watchdog.h"
#include "link_peer.h"
#include "mainproc/link.h"
#include "mainproc/wire.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/board.h"
#include "sim/soc.h"
#include "sim/startup.h"
#include "sim_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_dma.h"
#include "vexu_hal/vexu_hal_resources.h"
#include "vexu_hal/vexu_hal_serial_control.h"

namespace cli_intercom_test {

using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Millis;

constexpr int kHalt = sim_test::kHaltExitCode;

// The prompt as the shell prints it after every command.
inline const std::string kPrompt = "\r\n917>: ";

using runtime_test::LogCapture;
using runtime_test::wait_until;
inline std::string line(char level, const std::string& tag, const std::string& message) {
  return runtime_test::log_line(level, tag, message);
}

// Runs `work` on a peer thread (it may block in host code, for example on a
// full socket) and lets simulated time run until it is done.
inline bool on_host(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread host = sim_test::start_peer_thread([&] {
    work();
    done = true;
  });
  const bool finished = wait_until([&] { return done.load(); }, std::chrono::seconds(30));
  host.join();
  return finished;
}

// The main processor's end of channel Cli, message by message.
class Terminal {
 public:
  explicit Terminal(mainproc::Link& link) : link_(link) {}

  // ---- sending
  void send(const Bytes& payload) { link_.send(ChannelId::Cli, payload); }
  void spawn() { send(mainproc::cli_spawn_message()); }
  void disconnect() { send(mainproc::cli_disconnect_message()); }
  void type(const std::string& keys) {
    for (const Bytes& message : mainproc::cli_data_messages(keys)) send(message);
  }

  // ---- receiving (never blocks)
  // Takes in every message that has arrived.
  void poll() {
    while (auto payload = link_.recv(ChannelId::Cli, Millis(0))) {
      messages_.push_back(*payload);
      auto message = mainproc::parse_cli_message(*payload);
      if (!message || message->type == mainproc::CliMessageType::Spawn) {
        ADD_FAILURE() << "malformed Cli message from the firmware: " << mainproc::hex_string(*payload);
        continue;
      }
      if (message->type == mainproc::CliMessageType::Disconnect) {
        disconnects_++;
        output_at_disconnect_.push_back(output_.size());
      } else {
        output_ += message->data;
      }
    }
  }
  // Every payload received so far, in order.
  const std::vector<Bytes>& messages() {
    poll();
    return messages_;
  }
  // Every Data byte received so far.
  const std::string& output() {
    poll();
    return output_;
  }
  size_t disconnects() {
    poll();
    return disconnects_;
  }
  // How much output had arrived when the n-th Disconnect came.
  size_t output_at_disconnect(size_t n) const { return output_at_disconnect_.at(n); }

  // Output from where the last read ended up to and including `text`;
  // a test failure (and "") when it does not arrive.
  std::string read_until(const std::string& text) {
    size_t at = std::string::npos;
    if (!wait_until([&] {
          at = output().find(text, taken_);
          return at != std::string::npos;
        })) {
      ADD_FAILURE() << "no " << mainproc::quoted(text)
                    << " from the shell; output: " << mainproc::quoted(output_.substr(taken_));
      return "";
    }
    std::string read = output_.substr(taken_, at + text.size() - taken_);
    taken_ = at + text.size();
    return read;
  }
  // Output not read yet.
  std::string unread() {
    poll();
    std::string rest = output_.substr(taken_);
    taken_ = output_.size();
    return rest;
  }
  bool wait_disconnects(size_t n) {
    return wait_until([&] { return disconnects() >= n; });
  }

 private:
  mainproc::Link& link_;
  std::vector<Bytes> messages_;
  std::string output_;
  size_t taken_ = 0;
  size_t disconnects_ = 0;
  std::vector<size_t> output_at_disconnect_;
};

// The simulated board as the launcher starts it for these services: record
// "cli" holding `registry`, the watchdog, the intercom and the shell service,
// with the main processor on the link.
struct ShellBoard {
  Intercom* intercom = nullptr;
  CliIntercom* service = nullptr;
  std::unique_ptr<mainproc::Link> link;
  std::string link_error;
  std::unique_ptr<Terminal> terminal;

  // `line_rate_unlimited`: the link's bytes move without baud pacing, so they
  // flow also while simulated time stands still.
  explicit ShellBoard(CliRegistry* registry, mainproc::LinkOptions options = {}, bool line_rate_unlimited = false) {
    vexu_log_set_level(VexuLogLevelDebug);
    vexu_record_create("cli", registry);

    sim::SocConfig config;
    config.strict_gates = true;
    config.line_rate_unlimited = line_rate_unlimited;
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    config.intercom_fd = sv[0];
    sim::soc_init(config);
    sim::install_firmware_vectors();
    vexu_hal_resources_init_early();
    vexu_hal_dma_init_early();
    vexu_hal_serial_control_init();

    // The main processor brings the link up from a host thread, while the
    // services run.
    std::atomic<bool> done{false};
    std::thread host = sim_test::start_peer_thread([&, fd = sv[1]] {
      try {
        link = mainproc::Link::attach(fd, sim_test::as_board_peer(options));
      } catch (const std::exception& e) {
        link_error = e.what();
      }
      done = true;
    });
    start_service("CliIntercomSrv", "cli_intercom", 2048, cli_intercom_srv);
    start_service("IntercomWatchdogSrv", "intercom_watchdog", 512, intercom_watchdog_srv, VexuThreadPriorityHighest);
    start_service("IntercomSrv", "intercom", 2048, intercom_srv);
    intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    host.join();
    if (!link) return;
    // The service has its channel once its record exists.
    service = static_cast<CliIntercom*>(vexu_record_open("cli_intercom"));
    EXPECT_TRUE(wait_until([&] { return link->peer_ready(ChannelId::Cli); }));
    terminal = std::make_unique<Terminal>(*link);
  }

  mainproc::Link& peer() { return *link; }
  Terminal& term() { return *terminal; }

  // No pipe, worker or shell.
  bool idle() const {
    return service->own_pipe == nullptr && service->cli_shell == nullptr && service->tx_thread == nullptr;
  }

  // Spawn, then the banner and the first prompt.
  std::string open_shell() {
    term().spawn();
    return term().read_until(kPrompt);
  }

 private:
  static void start_service(const char* name, const char* appid, uint32_t stack, VexuThreadCallback body,
                            VexuThreadPriority priority = VexuThreadPriorityNormal) {
    VexuThread* thread = vexu_thread_alloc_service(name, stack, body, nullptr);
    vexu_thread_set_appid(thread, appid);
    vexu_thread_set_priority(thread, priority);
    vexu_thread_start(thread);
  }
};

}  // namespace cli_intercom_test
