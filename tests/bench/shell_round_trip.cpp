// Round-trip time of the shell over the link: from the moment the main
// processor hands "echo <n>\r" to the wire to the moment the prompt after the
// echoed text is back. Run on request; it asserts nothing.
//
//   shell_round_trip [--count N] [--trace] [-- firmware options]
//
// --trace also follows one round trip frame by frame and says where its time
// goes: the line's own share (1024-byte frames at 11.25 Mbaud, 910 us each)
// and the rest (the firmware's and the simulation's work, the host's thread
// hand-offs, the socket and this side's reader).
//
// Firmware options go to the firmware as they are (for example --line-rate
// unlimited, to see the round trip without the baud pacing of the link).
//
// One round trip is: one Data frame to the firmware; the shell echoes each
// key and, on Enter, runs "echo" on a thread of its own; the output leaves in
// Data frames as the transmit worker picks it up; the client waits for
// "\r\n917>: " at the end. The figures are wall-clock times on this host,
// with the firmware in real time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_arguments.h"
#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"

namespace {

using Clock = std::chrono::steady_clock;
using mainproc::Millis;

const std::string kPrompt = "\r\n917>: ";

double percentile(std::vector<double> sorted, double p) {
  const double at = p * static_cast<double>(sorted.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

constexpr char kUsage[] = "usage: shell_round_trip [--count N] [--trace] [-- firmware options]\n";

constexpr double kFrameLineMs = 1024 * 10 * 1000.0 / 11250000.0;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One round trip followed frame by frame (this side's reader has taken each
// frame off the wire when its count moves on).
void trace_one(mainproc::Link& link, mainproc::CliClient& cli) {
  const size_t before = link.frames_received();
  const auto start = Clock::now();
  cli.type("echo trace\r");
  const auto sent = Clock::now();
  std::vector<Clock::time_point> frames;
  auto last_change = sent;
  for (size_t seen = before;;) {
    const size_t now = link.frames_received();
    const auto t = Clock::now();
    if (now != seen) {
      for (; seen < now; ++seen) frames.push_back(t);
      last_change = t;
    } else if (!frames.empty() && t - last_change > std::chrono::milliseconds(50)) {
      break;
    } else if (t - sent > std::chrono::seconds(5)) {
      break;
    }
    std::this_thread::yield();
  }
  cli.read_until(kPrompt, e2e::kWait);
  if (frames.empty()) {
    std::printf("trace: no frame came back\n");
    return;
  }
  std::printf("one round trip, frame by frame (ms from the request):\n");
  std::printf("  %7.3f  request frame handed to the socket (1 frame, %.3f ms on the line)\n", ms_between(start, sent),
              kFrameLineMs);
  auto previous = sent;
  for (size_t i = 0; i < frames.size(); ++i) {
    const double gap = ms_between(previous, frames[i]);
    const double line = i == 0 ? 2 * kFrameLineMs : kFrameLineMs;
    std::printf(
        "  %7.3f  answer frame %zu taken in: %.3f ms since the %s, of which %.3f ms line time%s, %.3f ms the rest\n",
        ms_between(start, frames[i]), i + 1, gap, i == 0 ? "request" : "previous frame", line,
        i == 0 ? " (request up, this frame down)" : "", gap - line);
    previous = frames[i];
  }
  const double total = ms_between(start, frames.back());
  const double floor = static_cast<double>(frames.size() + 1) * kFrameLineMs;
  std::printf("  total %.3f ms: line %.3f ms (%zu frames up and down), the rest %.3f ms\n", total, floor,
              frames.size() + 1, total - floor);
}

}  // namespace

int main(int argc, char** argv) {
  long count = 200;
  bool trace = false;
  std::vector<std::string> firmware_args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      trace = true;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      if (!bench::parse_count(argv[++i], 1000000, &count)) {
        return bench::usage_error(
            "shell_round_trip", std::string("--count takes 1 to 1000000 round trips, not \"") + argv[i] + "\"", kUsage);
      }
    } else if (std::strcmp(argv[i], "--") == 0) {
      firmware_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return bench::usage_error("shell_round_trip", std::string("unexpected argument \"") + argv[i] + "\"", kUsage);
    }
  }

  try {
    e2e::TempDir dir;
    auto link = mainproc::Link::spawn(e2e::link_options(dir, firmware_args, e2e::LogRate::Chip));
    mainproc::CliClient cli(*link);
    cli.spawn(e2e::kWait);
    cli.read_until(kPrompt, e2e::kWait);

    // A few rounds first, so that every thread and buffer has run once.
    for (int i = 0; i < 5; ++i) {
      cli.type("echo warm\r");
      cli.read_until(kPrompt, e2e::kWait);
    }

    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
      const std::string text = std::to_string(i);
      const std::string expected = "echo " + text + "\r\n" + text + "\r\n" + kPrompt;
      const auto start = Clock::now();
      cli.type("echo " + text + "\r");
      const std::string out = cli.read_until(kPrompt, e2e::kWait);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (out != expected) {
        std::fprintf(stderr, "shell_round_trip: unexpected output %s\n", mainproc::quoted(out).c_str());
        return 1;
      }
    }
    if (trace) trace_one(*link, cli);
    cli.disconnect(e2e::kWait);
    link->stop();

    std::sort(ms.begin(), ms.end());
    std::printf("echo round trip over the link, %ld runs%s:\n", count,
                firmware_args.empty() ? "" : " (firmware options given)");
    std::printf("  median %.2f ms, p10 %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms\n", percentile(ms, 0.5),
                percentile(ms, 0.1), percentile(ms, 0.9), ms.front(), ms.back());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shell_round_trip: %s\n", error.what());
    return 1;
  }
}
