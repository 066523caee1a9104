// Helpers for the intercom's unit tests: runs on the runtime, a log capture,
// an instance of the service built by hand (for the channel and watchdog
// tests, which need no serial port), and waits that let simulated time run.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_frame.h"
#include "intercom/intercom_private.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/board.h"
#include "sim/soc.h"
#include "sim/startup.h"
#include "sim_test.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_dma.h"
#include "vexu_hal/vexu_hal_resources.h"
#include "vexu_hal/vexu_hal_serial_control.h"

namespace intercom_test {

constexpr int kHalt = sim_test::kHaltExitCode;

inline void run(const std::function<void()>& body) { runtime_test::run(body); }

// Crash tests: the body must end in a crash report containing `message`.
#define EXPECT_INTERCOM_CRASH(body, message)                                               \
  EXPECT_EXIT(runtime_test::run_here(body), testing::ExitedWithCode(intercom_test::kHalt), \
              runtime_test::literal_regex(message))

using runtime_test::LogCapture;
using runtime_test::wait_until;
inline std::string line(char level, const std::string& tag, const std::string& message) {
  return runtime_test::log_line(level, tag, message);
}

// An instance of the service without its thread and port: the calling
// thread owns the event loop, the transmit gate starts open and every channel
// is initialised. What the service loop would send stays in tx_frame.
inline Intercom* bare_intercom(bool gate_open = true) {
  auto* instance = static_cast<Intercom*>(pvPortMalloc(sizeof(Intercom)));
  instance->event_loop = vexu_event_loop_alloc();
  intercom_tx_gate_init(instance, gate_open);
  instance->state = vexu_state_alloc(sizeof(IntercomStatus));
  for (IntercomChannel& channel : instance->channels) intercom_channel_init(&channel, instance);
  return instance;
}

inline bool peer_ready(IntercomChannel* channel) { return intercom_channel_await_peer_ready(channel, 0); }

// A frame's bytes as the wire carries them.
inline std::vector<uint8_t> wire_bytes(const IntercomFrame& frame) {
  std::vector<uint8_t> bytes(sizeof frame);
  memcpy(bytes.data(), &frame, sizeof frame);
  return bytes;
}

using runtime_test::fn_thread_entry;
using runtime_test::FnThread;
using runtime_test::start_thread;

// ---- the simulated board with a peer on USART0's wire ----

// Brings the board up as the start-up does before any service runs: the
// vector table, the early clocks and controllers, uDMA and serial control.
// With `connected`, one end of a socket pair is USART0's wire and the other
// is returned (the peer is present from the start); otherwise -1. With
// `line_rate_unlimited` the wire's bytes move without baud pacing, so they
// flow also while simulated time stands still.
inline int start_board(bool connected = true, bool line_rate_unlimited = false) {
  sim::SocConfig config;
  config.strict_gates = true;
  config.line_rate_unlimited = line_rate_unlimited;
  int peer_fd = -1;
  if (connected) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    config.intercom_fd = sv[0];
    peer_fd = sv[1];
  }
  sim::soc_init(config);
  sim::install_firmware_vectors();
  vexu_hal_resources_init_early();
  vexu_hal_dma_init_early();
  vexu_hal_serial_control_init();
  return peer_fd;
}

}  // namespace intercom_test
