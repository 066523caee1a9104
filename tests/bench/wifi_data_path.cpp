// The Wi-Fi data path's figures, from a device joined to a simulated network
// with a peer on --air. Run on request; it asserts nothing.
//
//   wifi_data_path [--seconds N] [--pings N] [-- firmware options]
//
// Both directions with full frames: every WifiData frame carries 1019
// payload bytes. Air to main processor: 1019-byte Ethernet frames (not IPv6)
// from the air peer, offered at 120 % of what the line carries; each leaves
// on WifiData as one frame. Main processor to air: 1019-byte WifiData
// payloads, each one frame on the air. Both as payload bytes a second against
// the line's payload limit (11,250,000 baud, 10 bits a byte, 1019 payload
// bytes in every 1024-byte frame); for the first direction also how much of
// what the air offered arrived. The firmware runs with the board's defaults
// (the log at the chip's rate) unless firmware options say otherwise. ICMPv6: echo requests from the air peer to the
// device's link-local address, one at a time, after one neighbour exchange.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_arguments.h"
#include "e2e_support.h"
#include "ipv6_frames.h"
#include "mainproc/link.h"
#include "mainproc/wifi.h"
#include "mainproc/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using mainproc::ChannelId;
using mainproc::Millis;
using namespace ipv6_frames;

constexpr double kLinePayloadPerSecond = 11'250'000.0 / 10.0 / mainproc::kFrameSize * mainproc::kFrameMaxPayload;
constexpr Mac kPeer = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The network's end of --air: one Ethernet frame a message.
class Air {
 public:
  explicit Air(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const auto deadline = Clock::now() + e2e::kWait;
    while ((fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) >= 0 &&
           connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      if (Clock::now() > deadline) throw std::runtime_error("no air socket at " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timeval tv{0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Air() { close(fd_); }
  void send(const Bytes& frame) { (void)::send(fd_, frame.data(), frame.size(), 0); }
  // The next frame, or an empty one after 200 ms of silence.
  Bytes recv() {
    Bytes frame(2048);
    ssize_t n = ::recv(fd_, frame.data(), frame.size(), 0);
    frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return frame;
  }

 private:
  int fd_ = -1;
};

void report(const char* direction, double bytes, double seconds) {
  std::printf("%s: %.0f payload bytes in %.2f s = %.0f bytes/s = %.1f %% of the line limit\n", direction, bytes,
              seconds, bytes / seconds, 100.0 * bytes / seconds / kLinePayloadPerSecond);
}

void air_to_main_processor(mainproc::Link& link, Air& air, const Mac& device, double seconds) {
  const Bytes frame = ethernet(device, kPeer, 0x88B5, Bytes(mainproc::kFrameMaxPayload - 14, 0x5A));
  std::atomic<bool> sending{true};
  size_t offered = 0;
  // Offered at 120 % of what the line carries: what the link cannot carry is
  // dropped on the way (the processor's receive buffer, the data path's queue).
  const double interval = static_cast<double>(frame.size()) / (1.2 * kLinePayloadPerSecond);
  std::thread sender([&] {
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
      air.send(frame);
      offered += frame.size();
      std::this_thread::sleep_until(
          start + std::chrono::duration<double>(interval * static_cast<double>(offered / frame.size())));
    }
    sending = false;
  });
  double received = 0;
  Clock::time_point first, last;
  while (auto payload = mainproc::wifi_data_recv(link, sending ? Millis(5000) : Millis(1000))) {
    if (received == 0) first = Clock::now();
    last = Clock::now();
    received += static_cast<double>(payload->size());
  }
  sender.join();
  report("air to main processor", received, std::chrono::duration<double>(last - first).count());
  std::printf("  %.1f %% of the %zu bytes the air offered arrived\n", 100.0 * received / static_cast<double>(offered),
              offered);
}

void main_processor_to_air(mainproc::Link& link, Air& air, const Mac& device, double seconds) {
  const Bytes frame = ethernet(kPeer, device, 0x88B5, Bytes(mainproc::kFrameMaxPayload - 14, 0xA5));
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) mainproc::wifi_data_send(link, frame);
    sending = false;
  });
  double received = 0;
  Clock::time_point first, last;
  for (Bytes f = air.recv(); !f.empty() || sending; f = air.recv()) {
    if (f.size() != frame.size()) continue;
    if (received == 0) first = Clock::now();
    last = Clock::now();
    received += static_cast<double>(f.size());
  }
  sender.join();
  report("main processor to air", received, std::chrono::duration<double>(last - first).count());
}

// Waits for the device's frame that `accept` takes; false after 5 s.
template <typename Accept>
bool await(Air& air, Accept accept) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (accept(air.recv())) return true;
  }
  return false;
}

void ping(Air& air, const Mac& device, int count) {
  const Ip6 own = link_local(kPeer), theirs = link_local(device);
  // The first request makes the device ask for our link address.
  air.send(echo_request(device, kPeer, own, theirs, 0));
  if (!await(air, [&](const Bytes& f) { return icmp6_type(f) == kNeighborSolicitation && target(f) == own; })) {
    std::printf("ICMPv6: no neighbour solicitation for the peer\n");
    return;
  }
  air.send(advertisement(device, kPeer, own, theirs, own, true));
  if (!await(air, [](const Bytes& f) { return icmp6_type(f) == kEchoReply; })) {
    std::printf("ICMPv6: no echo reply\n");
    return;
  }
  std::vector<double> rtt_ms;
  for (int i = 1; i <= count; ++i) {
    const auto start = Clock::now();
    air.send(echo_request(device, kPeer, own, theirs, static_cast<uint16_t>(i)));
    if (!await(air, [i](const Bytes& f) {
          return icmp6_type(f) == kEchoReply && f.size() >= 60 && f[60] == static_cast<uint8_t>(i >> 8) &&
                 f[61] == static_cast<uint8_t>(i);
        })) {
      std::printf("ICMPv6: echo %d unanswered\n", i);
      continue;
    }
    rtt_ms.push_back(seconds_since(start) * 1000.0);
  }
  if (rtt_ms.empty()) return;
  std::sort(rtt_ms.begin(), rtt_ms.end());
  std::printf("ICMPv6 echo round trip over %zu requests: min %.3f ms, median %.3f ms, max %.3f ms\n", rtt_ms.size(),
              rtt_ms.front(), rtt_ms[rtt_ms.size() / 2], rtt_ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] = "usage: wifi_data_path [--seconds N] [--pings N] [-- firmware options]\n";
  double seconds = 3;
  long pings = 100;
  std::vector<std::string> firmware_args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--seconds" && i + 1 < argc) {
      if (!bench::parse_seconds(argv[++i], &seconds)) {
        return bench::usage_error("wifi_data_path",
                                  std::string("--seconds takes a number above 0, not \"") + argv[i] + "\"", kUsage);
      }
    } else if (arg == "--pings" && i + 1 < argc) {
      if (!bench::parse_count(argv[++i], 1000000, &pings)) {
        return bench::usage_error("wifi_data_path", std::string("--pings takes 1 to 1000000, not \"") + argv[i] + "\"",
                                  kUsage);
      }
    } else if (arg == "--") {
      firmware_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return bench::usage_error("wifi_data_path", "unexpected argument \"" + arg + "\"", kUsage);
    }
  }
  e2e::TempDir dir;
  const std::string networks = dir.file("networks");
  std::ofstream(networks) << "ap add ssid=Bench security=wpa2 passphrase=bench_passphrase channel=6 rssi=-40\n";
  firmware_args.insert(firmware_args.end(), {"--board-script", networks, "--air", "unix:" + dir.file("air")});
  auto link = mainproc::Link::spawn(e2e::link_options(dir, firmware_args, e2e::LogRate::Chip));
  if (!link->wait_ready(ChannelId::WifiControl, e2e::kWait) || !link->wait_ready(ChannelId::WifiData, e2e::kWait)) {
    std::fprintf(stderr, "the Wi-Fi channels did not come up\n");
    return 1;
  }
  Air air(dir.file("air"));
  mainproc::WifiControl wifi(*link);
  const auto joined = wifi.connect("Bench", "bench_passphrase", mainproc::WifiSecurity::Wpa2, e2e::kWait);
  if (joined.status != 0) {
    std::fprintf(stderr, "the join failed with status %u\n", joined.status);
    return 1;
  }
  const Mac device = wifi.init(e2e::kWait).hw_address;
  while (!air.recv().empty()) {
  }  // what the join sent (duplicate detection, MLD)
  air_to_main_processor(*link, air, device, seconds);
  main_processor_to_air(*link, air, device, seconds);
  ping(air, device, static_cast<int>(pings));
  return 0;
}
