// The network's side of the device's air (--air unix:PATH) for end-to-end
// tests: a SOCK_SEQPACKET peer, and the frames it sends and reads.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "ipv6_frames.h"
#include "mainproc/wire.h"

namespace e2e {

using ipv6_frames::Ip6;
using ipv6_frames::Mac;
using mainproc::Bytes;

// The network's side of --air: one Ethernet frame a message.
class AirPeer {
 public:
  explicit AirPeer(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    for (;;) {
      fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
      close(fd_);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no air socket at " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~AirPeer() { close(fd_); }
  void send(const Bytes& frame) {
    if (::send(fd_, frame.data(), frame.size(), 0) != ssize_t(frame.size()))
      throw std::runtime_error("air send failed");
  }
  int fd() const { return fd_; }
  // The next frame the device sent that `accept` takes.
  template <typename Accept>
  std::optional<Bytes> recv(Accept accept, Millis timeout = kWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      Bytes frame(2048);
      ssize_t n = ::recv(fd_, frame.data(), frame.size(), 0);
      if (n <= 0) return std::nullopt;
      frame.resize(static_cast<size_t>(n));
      if (accept(frame)) return frame;
    }
  }

 private:
  int fd_ = -1;
};

// A frame of `length` bytes with a numbered filling after the header.
inline Bytes ethernet(const Mac& dst, const Mac& src, uint16_t type, size_t length) {
  Bytes data(length - 14);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i + 14) * 7 + 1);
  return ipv6_frames::ethernet(dst, src, type, data);
}

// The ICMPv6 type of a frame, also behind a hop-by-hop header (as a listener
// report comes), or -1.
inline int icmp6_type(const Bytes& f) {
  if (f.size() < 62 || f[12] != 0x86 || f[13] != 0xDD) return -1;
  if (f[20] == 58) return f[54];
  if (f[20] == 0 && f.size() > 62 && f[54] == 58) return f[62];
  return -1;
}

}  // namespace e2e
