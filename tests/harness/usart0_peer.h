// The peer at the far end of USART0's wire for tests on the simulated SoC:
// soc_init gets one end of a socket pair, the test keeps the other.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "sim/soc.h"
#include "sim_test_support.h"

namespace sim_test {

struct Usart0Peer {
  int fd = -1;
  ~Usart0Peer() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Bytes that arrived so far, without waiting.
  std::string available() const {
    std::string got;
    char buf[4096];
    ssize_t r;
    while ((r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(r));
    return got;
  }
  // Waits, letting simulated time run, until n bytes have arrived; returns
  // all that arrived by then, so that a byte too many shows (what arrived
  // within ten simulated seconds otherwise).
  std::string receive(size_t n) const {
    std::string got;
    wait_until([&] {
      got += available();
      return got.size() >= n;
    });
    return got;
  }
};

// A fresh simulated SoC with `peer` on USART0's wire.
inline void start_soc_with_peer(Usart0Peer& peer, sim::SocConfig config = {}) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  config.intercom_fd = sv[0];
  peer.fd = sv[1];
  sim::soc_init(config);
}

// n bytes of a pattern that differs with `seed`.
inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return s;
}

}  // namespace sim_test
