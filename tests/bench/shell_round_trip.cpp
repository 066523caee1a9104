// Round-trip time of the shell over the link: from the moment the main
// processor hands "echo <n>\r" to the wire to the moment the prompt after the
// echoed text is back. Run on request; it asserts nothing.
//
//   shell_round_trip [--count N] [-- firmware options]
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
#include <vector>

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

int usage() {
  std::fprintf(stderr, "usage: shell_round_trip [--count N] [-- firmware options]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 200;
  std::vector<std::string> firmware_args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
      if (count < 1) return usage();
    } else if (std::strcmp(argv[i], "--") == 0) {
      firmware_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return usage();
    }
  }

  try {
    e2e::TempDir dir;
    auto link = mainproc::Link::spawn(e2e::link_options(dir, firmware_args));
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
