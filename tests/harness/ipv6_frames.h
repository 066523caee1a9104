// Ethernet frames with ICMPv6 messages, as a station on the device's network
// sends them, for tests and benchmarks that play the network.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipv6_frames {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

inline constexpr uint8_t kEchoRequest = 128, kEchoReply = 129, kNeighborSolicitation = 135,
                         kNeighborAdvertisement = 136;
inline constexpr Mac kAllNodesMac = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
inline constexpr Ip6 kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ip6 kUnspecified = {};

// fe80:: with the modified EUI-64 of `mac`.
inline Ip6 link_local(const Mac& mac) {
  return {0xFE,   0x80,   0,    0,    0,      0,      0,     0, static_cast<uint8_t>(mac[0] ^ 0x02),
          mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

inline Bytes ethernet(const Mac& dst, const Mac& src, uint16_t ether_type, const Bytes& payload) {
  Bytes frame(dst.begin(), dst.end());
  frame.insert(frame.end(), src.begin(), src.end());
  frame.push_back(static_cast<uint8_t>(ether_type >> 8));
  frame.push_back(static_cast<uint8_t>(ether_type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// An Ethernet frame with one ICMPv6 message (type, code 0, `body`), hop limit
// 255, its checksum computed here.
inline Bytes icmp6_frame(const Mac& dst_mac, const Mac& src_mac, const Ip6& src, const Ip6& dst, uint8_t type,
                         const Bytes& body) {
  Bytes icmp = {type, 0, 0, 0};
  icmp.insert(icmp.end(), body.begin(), body.end());
  uint32_t sum = 0;
  auto add = [&sum](const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; i += 2) sum += (bytes[i] << 8) | (i + 1 < size ? bytes[i + 1] : 0);
  };
  add(src.data(), src.size());
  add(dst.data(), dst.size());
  const uint8_t tail[8] = {0, 0, static_cast<uint8_t>(icmp.size() >> 8), static_cast<uint8_t>(icmp.size()), 0, 0,
                           0, 58};
  add(tail, sizeof tail);
  add(icmp.data(), icmp.size());
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  icmp[2] = static_cast<uint8_t>(~sum >> 8);
  icmp[3] = static_cast<uint8_t>(~sum);
  Bytes ip = {0x60, 0, 0, 0, static_cast<uint8_t>(icmp.size() >> 8), static_cast<uint8_t>(icmp.size()), 58, 255};
  ip.insert(ip.end(), src.begin(), src.end());
  ip.insert(ip.end(), dst.begin(), dst.end());
  ip.insert(ip.end(), icmp.begin(), icmp.end());
  return ethernet(dst_mac, src_mac, 0x86DD, ip);
}

inline Bytes echo_request(const Mac& dst_mac, const Mac& src_mac, const Ip6& src, const Ip6& dst,
                          uint16_t sequence = 1) {
  return icmp6_frame(
      dst_mac, src_mac, src, dst, kEchoRequest,
      {0x12, 0x34, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 'p', 'i', 'n', 'g'});
}

// An advertisement of `target` at `mac`, from `src` to `dst` (solicited: an
// answer; otherwise unsolicited, to all nodes).
inline Bytes advertisement(const Mac& dst_mac, const Mac& mac, const Ip6& src, const Ip6& dst, const Ip6& target,
                           bool solicited) {
  Bytes body = {static_cast<uint8_t>(solicited ? 0x60 : 0x20), 0, 0, 0};
  body.insert(body.end(), target.begin(), target.end());
  body.insert(body.end(), {2, 1});
  body.insert(body.end(), mac.begin(), mac.end());
  return icmp6_frame(dst_mac, mac, src, dst, kNeighborAdvertisement, body);
}

// The ICMPv6 type of `frame` (0 when it carries none directly after the IPv6
// header), and its source and the 16 bytes after the ICMPv6 header's first 8
// (a solicitation's or advertisement's target).
inline uint8_t icmp6_type(const Bytes& frame) {
  return frame.size() >= 62 && frame[12] == 0x86 && frame[13] == 0xDD && frame[20] == 58 ? frame[54] : 0;
}
inline Ip6 source(const Bytes& frame) {
  Ip6 a{};
  if (frame.size() >= 38) std::copy(frame.begin() + 22, frame.begin() + 38, a.begin());
  return a;
}
inline Ip6 target(const Bytes& frame) {
  Ip6 a{};
  if (frame.size() >= 78) std::copy(frame.begin() + 62, frame.begin() + 78, a.begin());
  return a;
}

}  // namespace ipv6_frames
