// The network's side of the device's air (--air unix:PATH) for end-to-end
// tests and benchmarks: a SOCK_SEQPACKET peer, and Ethernet and ICMPv6 frames
// built and read by hand.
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
#include "mainproc/wire.h"

namespace e2e {

using mainproc::Bytes;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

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
    if (::send(fd_, frame.data(), frame.size(), 0) != ssize_t(frame.size())) throw std::runtime_error("air send failed");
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

inline Bytes ethernet(const Mac& dst, const Mac& src, uint16_t type, size_t length) {
  Bytes f(length, 0);
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  for (size_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7 + 1);
  return f;
}

inline Ip6 link_local(const Mac& mac) {
  return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

inline uint16_t icmp6_checksum(const Ip6& src, const Ip6& dst, const Bytes& message) {
  uint32_t sum = 0;
  auto add = [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
  };
  add(src.data(), 16);
  add(dst.data(), 16);
  sum += static_cast<uint32_t>(message.size());
  sum += 58;
  add(message.data(), message.size());
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An Ethernet frame holding an IPv6 packet with the ICMPv6 `message` (its
// checksum filled in).
inline Bytes icmp6_frame(const Mac& dst_mac, const Mac& src_mac, const Ip6& src,
                  const Ip6& dst, Bytes message) {
  uint16_t sum = icmp6_checksum(src, dst, message);
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
  Bytes f = ethernet(dst_mac, src_mac, 0x86DD, 14);
  Bytes ip = {0x60, 0, 0, 0, static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size()), 58, 255};
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), src.begin(), src.end());
  f.insert(f.end(), dst.begin(), dst.end());
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

inline bool is_ipv6(const Bytes& f) { return f.size() >= 54 && f[12] == 0x86 && f[13] == 0xDD; }
// The ICMPv6 type of a frame (behind a hop-by-hop header too), or -1.
inline int icmp6_type(const Bytes& f) {
  if (!is_ipv6(f)) return -1;
  if (f[20] == 58) return f[54];
  if (f[20] == 0 && f.size() > 62 && f[54] == 58) return f[62];
  return -1;
}


// A solicited neighbour advertisement from `neighbour` (with its link-layer
// address) to the device.
inline Bytes neighbour_advert(const Mac& device, const Ip6& device_ip, const Mac& neighbour, const Ip6& neighbour_ip) {
  Bytes advert = {136, 0, 0, 0, 0x60, 0, 0, 0};
  advert.insert(advert.end(), neighbour_ip.begin(), neighbour_ip.end());
  advert.insert(advert.end(), {2, 1});
  advert.insert(advert.end(), neighbour.begin(), neighbour.end());
  return icmp6_frame(device, neighbour, neighbour_ip, device_ip, advert);
}

}  // namespace e2e
