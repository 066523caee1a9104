// Payload throughput over the paced link (11,250,000 baud, 10 bits a byte,
// 1019 payload bytes in every 1024-byte frame), as a ratio of what the line
// can carry. Run on request; it asserts nothing.
//
//   link_throughput [--seconds N] [-- firmware options]
//
// Firmware options go to both firmware runs as they are (for example
// --line-rate unlimited, to see what the link does without the baud pacing).
//
// Firmware to main processor: the payload bytes of every channel but Meta
// that arrive while the only firmware source that answers on request today,
// the shell over channel Cli, echoes what it is sent. A shell message carries
// at most 63 bytes, one message a frame, so this direction is bounded by the
// shell's framing (63 of 1019 bytes) and its own pace; the frame rate is
// printed beside it for that reason.
//
// Main processor to firmware: 1019-byte frames on channel Debug, which no
// firmware service opens: the firmware takes each in, checks it and drops it
// with a warning, so the figure is the receive path's own rate (line, DMA,
// frame check, receive thread) with no service behind it.
#include <atomic>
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
#include "mainproc/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using mainproc::ChannelId;
using mainproc::Millis;

std::vector<std::string> g_firmware_args;

constexpr double kBaud = 11'250'000.0;
constexpr double kBitsPerByte = 10.0;
constexpr double kLineBytesPerSecond = kBaud / kBitsPerByte;
constexpr double kLineFramesPerSecond = kLineBytesPerSecond / mainproc::kFrameSize;
constexpr double kLinePayloadPerSecond = kLineFramesPerSecond * mainproc::kFrameMaxPayload;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const char* direction, const char* what, double payload_bytes, double frames, double seconds) {
  double rate = payload_bytes / seconds;
  double frame_rate = frames / seconds;
  std::printf("%s (%s):\n", direction, what);
  std::printf("  %.0f payload bytes in %.0f frames over %.2f s\n", payload_bytes, frames, seconds);
  std::printf("  %.0f payload bytes/s = %.1f %% of the line limit; %.0f frames/s = %.1f %% of the line's frame rate\n",
              rate, 100.0 * rate / kLinePayloadPerSecond, frame_rate, 100.0 * frame_rate / kLineFramesPerSecond);
}

// Frames on Debug, written as fast as the firmware takes them; the time until
// the firmware has handled the last one (its warning is in the log).
void measure_to_firmware(double seconds) {
  e2e::TempDir dir;
  auto link = mainproc::Link::spawn(e2e::link_options(dir, g_firmware_args, e2e::LogRate::Chip));
  if (!e2e::wait_for_line(link->log(), 'D', "IntercomChannel", "OTHER side ready: SlInfo")) {
    std::printf("main processor -> firmware: the firmware did not take the announcements in\n");
    return;
  }
  mainproc::Bytes payload(mainproc::kFrameMaxPayload);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  const auto frame = mainproc::encode_frame(ChannelId::Debug, payload);
  const std::string dropped = e2e::tagged_line('W', "IntercomChannel", "rx_callback==NULL, other side sent data");

  // The writer goes on for `seconds`; the socket's back-pressure keeps it at
  // the firmware's pace. The measurement ends when the last frame is handled.
  std::atomic<size_t> written{0};
  std::atomic<bool> writing{true};
  size_t offset = link->log().size();
  auto start = Clock::now();
  std::thread writer([&] {
    try {
      while (seconds_since(start) < seconds && link->alive()) {
        link->inject(frame);
        ++written;
      }
    } catch (const mainproc::LinkError&) {
      // The firmware stopped taking bytes: the count below says how far it got.
    }
    writing = false;
  });
  size_t handled = 0;
  while (writing || handled < written) {
    auto found = link->log().wait_for(dropped, e2e::kWait, offset);
    if (!found) break;
    offset = *found + dropped.size();
    ++handled;
  }
  double elapsed = seconds_since(start);
  writer.join();
  if (handled < written) {
    std::printf("main processor -> firmware: only %zu of %zu frames were handled; %s\n", handled, written.load(),
                link->alive() ? "the firmware stopped taking frames in" : link->dead_reason().c_str());
  }
  report("main processor -> firmware", "1019-byte frames on Debug, dropped by the firmware",
         static_cast<double>(handled * mainproc::kFrameMaxPayload), static_cast<double>(handled), elapsed);
}

// The shell echoes typed text and `echo` prints it again; batches of command
// lines keep the shell's input busy.
void measure_from_firmware(double seconds) {
  e2e::TempDir dir;
  auto link = mainproc::Link::spawn(e2e::link_options(dir, g_firmware_args, e2e::LogRate::Chip));
  std::this_thread::sleep_for(Millis(1000));  // the services open their channels
  std::string opened;
  for (ChannelId channel : link->peer_ready_channels()) {
    opened += std::string(opened.empty() ? "" : ", ") + mainproc::channel_name(channel);
  }
  std::printf("firmware -> main processor: channels the firmware opened: %s\n",
              opened.empty() ? "none" : opened.c_str());
  if (!link->peer_ready(ChannelId::Cli)) {
    std::printf("firmware -> main processor: no firmware service streams payloads yet; nothing to measure\n");
    return;
  }
  mainproc::CliClient shell(*link);
  const std::string prompt = "917>: ";
  try {
    shell.spawn();
    shell.read_until(prompt, e2e::kWait);
  } catch (const mainproc::LinkError& error) {
    std::printf("firmware -> main processor: no shell over the link: %s\n", error.what());
    return;
  }
  const size_t frames_before = link->frames_received();
  const std::string text(56, 'x');
  const std::string line = "echo " + text + "\r";
  constexpr int kLinesPerBatch = 16;  // well inside the shell's input buffer
  std::string batch;
  for (int i = 0; i < kLinesPerBatch; ++i) batch += line;

  double payload = 0;
  auto start = Clock::now();
  try {
    while (seconds_since(start) < seconds) {
      shell.type(batch);
      for (int i = 0; i < kLinesPerBatch; ++i) {
        payload += static_cast<double>(shell.read_until(prompt, e2e::kWait).size());
      }
    }
  } catch (const mainproc::LinkError& error) {
    std::printf("firmware -> main processor: the shell stopped answering: %s\n", error.what());
  }
  double elapsed = seconds_since(start);
  // Each shell message is one frame with a 1-byte header before its text.
  double frames = static_cast<double>(link->frames_received() - frames_before);
  report("firmware -> main processor", "shell output on Cli, at most 63 bytes a frame", payload + frames, frames,
         elapsed);
  try {
    shell.disconnect(e2e::kWait);
  } catch (const mainproc::LinkError&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] = "usage: link_throughput [--seconds N] [-- firmware options]\n";
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      if (!bench::parse_seconds(argv[++i], &seconds)) {
        return bench::usage_error("link_throughput",
                                  std::string("--seconds takes a number above 0, not \"") + argv[i] + "\"", kUsage);
      }
    } else if (std::strcmp(argv[i], "--") == 0) {
      g_firmware_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return bench::usage_error("link_throughput", std::string("unexpected argument \"") + argv[i] + "\"", kUsage);
    }
  }
  std::printf("line limit: %.0f payload bytes/s (%.0f baud, %.0f bits a byte, %zu payload bytes a %zu-byte frame)\n",
              kLinePayloadPerSecond, kBaud, kBitsPerByte, mainproc::kFrameMaxPayload, mainproc::kFrameSize);
  try {
    measure_from_firmware(seconds);
    measure_to_firmware(seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "link_throughput: %s\n", error.what());
    return 1;
  }
  return 0;
}
