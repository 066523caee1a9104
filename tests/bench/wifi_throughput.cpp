// WifiData throughput over the paced link, both ways, as a ratio of what the
// line can carry, and the round trip of an ICMPv6 echo from the air to the
// device's link-local address. Run on request; it asserts nothing.
//
//   wifi_throughput [--seconds N] [-- firmware options]
//
// The device joins an open network; an air peer on --air is the network.
// Main processor to air: 1019-byte frames (the most one WifiData frame
// carries) sent as fast as the link takes them, counted as they come out on
// the air. Air to main processor: 1019-byte frames written by the peer with
// at most 16 in flight, counted as they arrive on WifiData.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "air_peer.h"
#include "e2e_support.h"
#include "mainproc/wifi.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace e2e;
using mainproc::ChannelId;

constexpr double kLinePayloadPerSecond = 11'250'000.0 / 10.0 / 1024.0 * 1019.0;
constexpr size_t kFrame = 1019;
constexpr Mac kNeighbour{0x02, 0x33, 0x44, 0x55, 0x66, 0x77};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const char* direction, double bytes, double seconds) {
  double rate = bytes / seconds;
  std::printf("%s: %.0f payload bytes in %.2f s = %.0f bytes/s = %.1f %% of the line limit\n", direction, bytes,
              seconds, rate, 100.0 * rate / kLinePayloadPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::vector<std::string> firmware_args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--") {
      firmware_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "usage: wifi_throughput [--seconds N] [-- firmware options]\n");
      return 2;
    }
  }
  TempDir dir;
  std::string script = dir.file("networks");
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs("ap add ssid=Bench security=open channel=6 rssi=-40\n", f);
  std::fclose(f);
  firmware_args.insert(firmware_args.end(), {"--board-script", script, "--air", "unix:" + dir.file("air")});
  auto link = mainproc::Link::spawn(link_options(dir, firmware_args));
  if (!link->wait_ready(ChannelId::WifiControl, kWait) || !link->wait_ready(ChannelId::WifiData, kWait)) {
    std::fprintf(stderr, "the Wi-Fi channels did not open\n");
    return 1;
  }
  AirPeer air(dir.file("air"));
  BoardClient board(dir.file("board"));
  while (board.command("wifi peer?") != "wifi peer yes") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  mainproc::WifiControl wifi(*link);
  auto init = wifi.init(kWait);
  if (!wifi.connect("Bench", "", mainproc::WifiSecurity::Open, kWait).ok()) {
    std::fprintf(stderr, "join failed\n");
    return 1;
  }
  const Mac device = init.hw_address;

  // Main processor to air.
  {
    std::atomic<bool> stop{false};
    std::atomic<size_t> arrived{0};
    Bytes frame = ethernet(kNeighbour, device, 0x88B5, kFrame);
    std::thread reader([&] {
      while (!stop) {
        if (air.recv([&](const Bytes& got) { return got.size() == kFrame && got[12] == 0x88; }, Millis(200))) ++arrived;
      }
    });
    auto start = Clock::now();
    while (seconds_since(start) < seconds) mainproc::wifi_data_send(*link, frame);
    double elapsed = seconds_since(start);
    size_t counted = arrived;
    stop = true;
    reader.join();
    report("main processor -> air", static_cast<double>(counted * kFrame), elapsed);
  }

  // Air to main processor.
  {
    Bytes frame = ethernet(device, kNeighbour, 0x88B5, kFrame);
    size_t sent = 0, received = 0;
    auto start = Clock::now();
    while (seconds_since(start) < seconds) {
      while (sent - received < 16) {
        air.send(frame);
        ++sent;
      }
      if (auto got = mainproc::wifi_data_recv(*link, Millis(1000)); got && got->size() == kFrame) ++received;
    }
    report("air -> main processor", static_cast<double>(received * kFrame), seconds_since(start));
    while (sent > received && mainproc::wifi_data_recv(*link, Millis(1000))) ++received;
  }

  // ICMPv6 echo from the air: the first one resolves the neighbour.
  {
    const Ip6 device_ip = link_local(device), neighbour_ip = link_local(kNeighbour);
    auto answer_solicitations = [&](const Bytes& got) {
      if (icmp6_type(got) == 135) {
        air.send(neighbour_advert(device, device_ip, kNeighbour, neighbour_ip));
        return false;
      }
      return icmp6_type(got) == 129;
    };
    std::vector<double> rtts;
    for (uint16_t seq = 0; seq < 50; ++seq) {
      Bytes echo = {128, 0, 0, 0, 0x12, 0x34, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
      auto start = Clock::now();
      air.send(icmp6_frame(device, kNeighbour, neighbour_ip, device_ip, echo));
      if (!air.recv(answer_solicitations, Millis(5000))) {
        std::fprintf(stderr, "echo %u unanswered\n", seq);
        continue;
      }
      if (seq > 0) rtts.push_back(seconds_since(start) * 1e6);
    }
    std::sort(rtts.begin(), rtts.end());
    if (!rtts.empty()) {
      std::printf("ICMPv6 echo round trip from the air: median %.0f us, min %.0f us, max %.0f us (%zu echoes)\n",
                  rtts[rtts.size() / 2], rtts.front(), rtts.back(), rtts.size());
    }
  }
  link->stop();
  return 0;
}
