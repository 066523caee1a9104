// Host threads that play a peer of the firmware (the main processor, a radio
// partner) in the same process: the simulated clock waits for them while they
// work and runs on while they wait in a declared wait (see sim::HostPeer).
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "sim/cortex_m.h"

namespace sim_test {

// `body` as the body of a peer thread: the peer counts as busy from this call,
// made on the starting thread, until `body` returns.
inline std::function<void()> peer_body(std::function<void()> body) {
  auto peer = std::make_shared<sim::HostPeer>();
  return [peer, body = std::move(body)]() mutable {
    peer->bind();
    body();
    peer.reset();
  };
}

// Starts a peer thread running `body`.
inline std::thread start_peer_thread(std::function<void()> body) { return std::thread(peer_body(std::move(body))); }

}  // namespace sim_test
