// The main processor's host library as a peer of a firmware on the simulated
// board in this process: its threads and waits are reported to the board, so
// that virtual time never runs past a frame it is still sending or handling.
#pragma once

#include "host_peer.h"
#include "mainproc/link.h"

namespace sim_test {

inline mainproc::PeerHooks link_peer_hooks() {
  mainproc::PeerHooks hooks;
  hooks.wrap_thread = [](std::function<void()> body) { return peer_body(std::move(body)); };
  hooks.wait_begin = [](int fd, short events) { sim::host_wait_begin(fd, events); };
  hooks.wait_end = [] { sim::host_wait_end(); };
  return hooks;
}

// `options` with the hooks set.
// The socket keeps its whole buffer: a test may send from the CPU's own
// thread, and the firmware cannot take bytes in while that send waits.
inline mainproc::LinkOptions as_board_peer(mainproc::LinkOptions options) {
  options.peer_hooks = link_peer_hooks();
  options.send_buffer = 0;
  return options;
}

}  // namespace sim_test
