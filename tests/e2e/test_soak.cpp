// The whole device under load, from outside: the air offers three times what
// the link carries, the main processor sends WifiData at the line's rate, and
// meanwhile shell sessions, TlsCrypto signs, BLE requests and phones, Matter
// frames and the board's buttons go on. Seeded and bounded: SOAK_SECONDS
// (default 60) of load, SOAK_SEED (default: from the clock, printed).
//
// Checked without any timed assertion: every request answered, every button
// press and release delivered in order, no shell cut off, no frame from the
// air reaching the main processor cut short, the device running, and the
// firmware process's memory at the end within a bound of what it was once
// the load had begun. The figures (latencies under load, frames each way, the
// firmware heap's free bytes at the start and its lowest minimum, the idle
// task's share of the CPU) are printed; none of them is checked, so the soak
// also serves as a benchmark (SOAK_SECONDS, SOAK_SEED). With SOAK_TRACE=FILE
// the firmware writes its trace to FILE and the soak prints where the time of
// the slowest echo round trips went, stage by stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air_peer.h"
#include "e2e_support.h"
#include "echo_trace.h"
#include "mainproc/ble.h"
#include "mainproc/cli_client.h"
#include "mainproc/crypto.h"
#include "mainproc/devio.h"
#include "mainproc/link.h"
#include "mainproc/matter.h"
#include "mainproc/wifi.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
using mainproc::ChannelId;
using mainproc::InputEvent;

constexpr double kLineFramesPerSecond = 11'250'000.0 / 10.0 / mainproc::kFrameSize;
constexpr double kLinePayloadPerSecond = kLineFramesPerSecond * mainproc::kFrameMaxPayload;
constexpr uint16_t kToMainType = 0x88B5;  // frames the air sends, for the main processor
constexpr uint16_t kToAirType = 0x88B6;   // frames the main processor sends to the air
constexpr Mac kNeighbour = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};
// The sanitizer the build runs under: GCC says so with __SANITIZE_*__, clang
// with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define SOAK_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define SOAK_TSAN 1
#endif
#endif

// The firmware process may grow by this much from the start of the load to
// its end (host memory; the firmware's own heap is a fixed array). Under
// AddressSanitizer or ThreadSanitizer the process's memory is mostly the
// sanitizer's own: its allocator caches, shadow and history grow with the
// host threads' traffic and with a slow machine's longer load, so there the
// figures are printed and the bound is left to the plain build.
constexpr long kMemoryBoundKb = 32 * 1024;
#if defined(SOAK_ASAN) || defined(SOAK_TSAN)
constexpr bool kMemoryBoundChecked = false;
#else
constexpr bool kMemoryBoundChecked = true;
#endif

uint64_t wall_ns(Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Latencies of one kind of request, in milliseconds.
struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  void add(double v) {
    std::lock_guard lk(mutex);
    ms.push_back(v);
  }
  std::string describe() {
    std::lock_guard lk(mutex);
    if (ms.empty()) return "none";
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    char text[128];
    snprintf(text, sizeof text, "%zu, median %.1f ms, p99 %.1f ms, max %.1f ms", s.size(), s[s.size() / 2],
             s[std::min(s.size() - 1, s.size() * 99 / 100)], s.back());
    return text;
  }
};

// One look at the shell's `top`: the heap's figures and the idle task's share
// of the CPU over its second pass (the first counts from the start).
struct TopLook {
  long heap_total = -1, heap_free = -1, heap_minimum = -1;
  double idle = -1;
};
TopLook parse_top_pass(const std::string& pass) {
  TopLook look;
  const size_t heap = pass.find("Heap: total ");
  if (heap != std::string::npos) {
    sscanf(pass.c_str() + heap, "Heap: total %ld, free %ld, minimum %ld", &look.heap_total, &look.heap_free,
           &look.heap_minimum);
  }
  const size_t idle = pass.find("(-_-)");
  if (idle != std::string::npos) {
    const size_t end = pass.find("\033[0K", idle);
    const size_t last = pass.find_last_of(' ', end);
    if (end != std::string::npos && last != std::string::npos && last > idle) look.idle = atof(pass.c_str() + last + 1);
  }
  return look;
}
const std::string kPassEnd = "\033[0J";
const std::string kShellPrompt = "\r\n917>: ";
TopLook top_once(mainproc::CliClient& cli) {
  cli.type("top 0\r");
  return parse_top_pass(cli.read_until(kShellPrompt, kWait));
}
TopLook top_over(mainproc::CliClient& cli, int interval_ms) {
  cli.type("top " + std::to_string(interval_ms) + "\r");
  cli.read_until(kPassEnd, kWait);
  const TopLook look = parse_top_pass(cli.read_until(kPassEnd, kWait));
  cli.type("\x03");
  cli.read_until(kShellPrompt, kWait);
  return look;
}

// What went wrong, from any thread.
struct Faults {
  std::mutex mutex;
  std::vector<std::string> list;
  void add(const std::string& what) {
    std::lock_guard lk(mutex);
    if (list.size() < 50) list.push_back(what);
  }
};

// A frame from the air: EtherType, sequence number (bytes 14-17), its own
// length (18-19), then a filling that depends on both.
uint8_t fill(uint32_t seq, size_t i) { return static_cast<uint8_t>(seq * 31 + i * 7); }
Bytes numbered_frame(const Mac& dst, const Mac& src, uint16_t type, uint32_t seq, size_t length) {
  Bytes f(length);
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  f[14] = static_cast<uint8_t>(seq >> 24);
  f[15] = static_cast<uint8_t>(seq >> 16);
  f[16] = static_cast<uint8_t>(seq >> 8);
  f[17] = static_cast<uint8_t>(seq);
  f[18] = static_cast<uint8_t>(length >> 8);
  f[19] = static_cast<uint8_t>(length);
  for (size_t i = 20; i < length; ++i) f[i] = fill(seq, i);
  return f;
}
uint32_t seq_of(const Bytes& f) { return uint32_t(f[14]) << 24 | uint32_t(f[15]) << 16 | uint32_t(f[16]) << 8 | f[17]; }
size_t length_of(const Bytes& f) { return size_t(f[18]) << 8 | f[19]; }
bool filled(const Bytes& piece, uint32_t seq, size_t offset) {
  for (size_t i = 0; i < piece.size(); ++i) {
    if (offset + i >= 20 && piece[i] != fill(seq, offset + i)) return false;
  }
  return true;
}

// Runs `body` on its own thread until `running` ends; an exception is a fault.
std::thread worker(const char* name, Faults& faults, std::function<void()> body) {
  return std::thread([name, &faults, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      faults.add(std::string(name) + ": " + e.what());
    }
  });
}

class Soak : public testing::Test {
 protected:
  void SetUp() override {
    const char* s = getenv("SOAK_SECONDS");
    seconds_ = s != nullptr ? std::max(1.0, atof(s)) : 60.0;
    const char* seed = getenv("SOAK_SEED");
    seed_ = seed != nullptr ? static_cast<uint32_t>(strtoul(seed, nullptr, 0))
                            : static_cast<uint32_t>(Clock::now().time_since_epoch().count());
    printf("soak: %.0f s of load, seed %u (SOAK_SECONDS, SOAK_SEED)\n", seconds_, seed_);
#if defined(SOAK_ASAN)
    // AddressSanitizer keeps freed memory aside (256 MB by default), which the
    // memory bound would count: a small quarantine for this firmware.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=4").c_str(), 1);
#endif
    std::ofstream networks(dir_.file("networks"));
    networks << "ap add ssid=Soak security=wpa2 passphrase=soak_passphrase channel=6\n";
    // The firmware heap's census (SOAK_HEAP_CENSUS=FILE): FILE.start once
    // every service is up, FILE after the load with the blocks held when the
    // heap was fullest; scripts/heap-census makes a table of either.
    census_ = getenv("SOAK_HEAP_CENSUS") != nullptr ? getenv("SOAK_HEAP_CENSUS") : "";
    if (!census_.empty()) networks << "heap census on\n";
    networks.close();
    std::vector<std::string> args = {"--state", dir_.file("state"),        "--board-script", dir_.file("networks"),
                                     "--air",   "unix:" + dir_.file("air")};
    if (const char* trace = getenv("SOAK_TRACE")) {
      trace_ = trace;
      args.insert(args.end(), {"--trace", trace_});
    }
    link_ = mainproc::Link::spawn(link_options(dir_, args, LogRate::Chip));
    board_ = std::make_unique<BoardClient>(dir_.file("board"));
  }
  void TearDown() override {
    // SetUp may have failed before the link was there.
    if (HasFailure()) {
      printf("soak seed %u; log tail:\n%s\n", seed_, link_ ? link_->log().tail().c_str() : "(no link)");
    }
    // The whole serial log, for a closer look (SOAK_LOG=FILE).
    if (const char* path = getenv("SOAK_LOG"); path != nullptr && link_) std::ofstream(path) << link_->log().text();
  }
  bool running() const { return Clock::now() < load_end_; }
  // The board endpoint serves one command at a time, for every thread.
  std::string board(const std::string& line) {
    std::lock_guard lk(board_mutex_);
    return board_->command(line);
  }

  double seconds_ = 60;
  uint32_t seed_ = 0;
  std::string trace_;  // SOAK_TRACE: the firmware's trace file
  TempDir dir_;
  std::unique_ptr<mainproc::Link> link_;
  std::unique_ptr<BoardClient> board_;
  std::mutex board_mutex_;
  Clock::time_point load_end_;
  std::string census_;
};

TEST_F(Soak, EveryChannelIsServedWhileTheAirFloodsTheLink) {
  mainproc::Link& link = *link_;
  Faults faults;

  // Matter's Initialization must come within 5 s of its channel.
  mainproc::matter::Client matter(link);
  matter.start(3, "rev C", {}, kWait);
  mainproc::ble::Client ble(link);
  ble.bring_up(kWait);
  mainproc::WifiControl wifi(link);
  ASSERT_EQ(wifi.connect("Soak", "soak_passphrase", mainproc::WifiSecurity::Wpa2, kWait).status, 0);
  const Mac device = wifi.init(kWait).hw_address;
  AirPeer air(dir_.file("air"));
  ASSERT_TRUE(eventually([&] { return board("wifi peer?") == "wifi peer yes"; }));
  ASSERT_EQ(board("phone add soakphone").rfind("ok", 0), 0u);

  if (!census_.empty())
    printf("heap census at the start: %s\n", board("heap census write " + census_ + ".start").c_str());
  // The shell's first session, and the heap with every service up.
  Latencies echo;
  std::vector<EchoSample> echo_samples;
  Latencies idle;  // shares in percent
  std::atomic<int> sessions{0}, cut_off{0};
  std::unique_ptr<mainproc::CliClient> cli;
  auto open_shell = [&] {
    cli = std::make_unique<mainproc::CliClient>(link);
    cli->spawn(kWait);
    cli->read_until(kShellPrompt, kWait);
    ++sessions;
  };
  open_shell();
  const TopLook at_start = top_once(*cli);

  load_end_ = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds_ * 1000));
  const long rss_start = rss_kb(link.pid());
  std::vector<std::thread> threads;

  // The air: three times what the line carries, frames of 60 to 1514 bytes.
  std::atomic<uint64_t> air_sent{0}, air_sent_bytes{0};
  threads.push_back(worker("air", faults, [&] {
    std::mt19937 rng(seed_);
    std::uniform_int_distribution<size_t> size(60, 1514);
    const char* times = getenv("SOAK_AIR_TIMES_LINE");
    const double bytes_per_ms = (times != nullptr ? atof(times) : 3.0) * kLinePayloadPerSecond / 1000.0;
    if (bytes_per_ms <= 0) return;
    const auto start = Clock::now();
    uint32_t seq = 0;
    double due = 0;
    while (running()) {
      const Bytes f = numbered_frame(device, kNeighbour, kToMainType, seq++, size(rng));
      air.send(f);
      ++air_sent;
      air_sent_bytes += f.size();
      due += static_cast<double>(f.size()) / bytes_per_ms;
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(due * 1000)));
    }
  }));
  // The air's listener: the main processor's frames, counted.
  std::atomic<uint64_t> air_received{0};
  std::atomic<bool> air_listening{true};
  threads.push_back(worker("air listener", faults, [&] {
    // After the load, until the frames on their way have come (at most 30 s).
    for (;;) {
      if (!air_listening && Clock::now() > load_end_ + std::chrono::seconds(30)) return;
      auto f = air.recv([](const Bytes& f) { return f.size() > 20 && f[12] == (kToAirType >> 8) && f[13] == 0xB6; },
                        Millis(air_listening ? 200 : 2000));
      if (f) {
        ++air_received;
      } else if (!air_listening) {
        return;
      }
    }
  }));

  // The main processor's WifiData at the line's rate (the link's back-pressure may slow it).
  std::atomic<uint64_t> main_sent{0};
  threads.push_back(worker("wifi data out", faults, [&] {
    const auto start = Clock::now();
    uint32_t seq = 0;
    while (running()) {
      mainproc::wifi_data_send(link, numbered_frame(kNeighbour, device, kToAirType, seq++, mainproc::kFrameMaxPayload));
      ++main_sent;
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(static_cast<long>(seq * 1e6 / kLineFramesPerSecond)));
    }
  }));
  // Frames from the air as the main processor gets them: whole, never cut.
  std::atomic<uint64_t> main_received{0}, cut{0};
  std::atomic<bool> draining{true};
  threads.push_back(worker("wifi data in", faults, [&] {
    std::optional<Bytes> pending;  // a first piece waiting for its rest
    for (;;) {
      // After the load, until the frames on their way have come (at most 30 s).
      if (!draining && Clock::now() > load_end_ + std::chrono::seconds(30)) return;
      auto p = mainproc::wifi_data_recv(link, Millis(draining ? 200 : 2000));
      if (!p) {
        if (!draining) return;
        continue;
      }
      if (pending) {
        const size_t total = length_of(*pending);
        if (p->size() == total - pending->size() && filled(*p, seq_of(*pending), pending->size())) {
          ++main_received;
          pending.reset();
          continue;
        }
        ++cut;
        pending.reset();
      }
      if (p->size() < 20 || (*p)[12] != (kToMainType >> 8) || (*p)[13] != 0xB5) continue;  // the device's own
      if (length_of(*p) > p->size()) {
        pending = std::move(p);
      } else if (length_of(*p) == p->size() || (p->size() == 60 && length_of(*p) < 60)) {
        ++main_received;
      } else {
        ++cut;
      }
    }
  }));

  // Shell sessions: echoes, a look at the idle task's share in `top` every 20
  // of them and a new session every 40. A session the device ends by itself
  // is a fault; the next one starts afresh.
  threads.push_back(worker("shell", faults, [&] {
    for (int n = 0; running(); ++n) {
      try {
        if (n % 20 == 19) idle.add(top_over(*cli, 250).idle);
        if (n % 40 == 39) {
          cli->type("exit\r");
          cli->expect_disconnect(kWait);
          open_shell();
          continue;
        }
        const auto before = link.counts(ChannelId::Cli);
        const auto t = Clock::now();
        const std::string out = shell_command(*cli, "echo soak" + std::to_string(n), kWait);
        const auto done = Clock::now();
        if (out != "soak" + std::to_string(n) + "\r\n") faults.add("echo " + std::to_string(n) + " gave " + out);
        echo.add(ms_since(t));
        // The request is one frame; the prompt ends the last frame of the answer.
        const auto after = link.counts(ChannelId::Cli);
        if (after.sent == before.sent + 1 && after.received > 0) {
          echo_samples.push_back({wall_ns(t), wall_ns(done), before.sent, after.last_sent_offset, after.received - 1});
        }
      } catch (const mainproc::LinkError& e) {
        faults.add(std::string("a shell cut off: ") + e.what());
        ++cut_off;
        open_shell();
      }
    }
  }));

  // TlsCrypto signs.
  Latencies sign;
  threads.push_back(worker("sign", faults, [&] {
    for (uint32_t n = 0; running(); ++n) {
      const std::string text = "soak message " + std::to_string(n);
      const auto t = Clock::now();
      if (mainproc::tls_sign(link, 1, Bytes(text.begin(), text.end()), kWait).empty()) faults.add("an empty signature");
      sign.add(ms_since(t));
    }
  }));

  // BLE: status requests back to back, each sent once the last is answered,
  // and a phone coming and going.
  Latencies ble_status;
  threads.push_back(worker("ble", faults, [&] {
    for (int n = 0; running(); ++n) {
      if (n % 10 == 0) {
        const bool connect = n % 20 == 0;
        const std::string word = connect ? "phone connect soakphone" : "phone disconnect soakphone";
        // After a disconnection the device advertises again in its own time:
        // the phone connects once it does.
        if (connect) (void)eventually([&] { return board("ble adv?").rfind("ble adv on", 0) == 0; });
        const std::string answer = board(word);
        if (answer.rfind("ok", 0) != 0) faults.add(word + ": " + answer);
      }
      const auto t = Clock::now();
      auto reply = ble.call(mainproc::ble::SystemCommand::GetStatus, {}, kWait);
      if (!reply) {
        faults.add("BLE GetStatus " + std::to_string(n) + " unanswered");
        continue;
      }
      ble_status.add(ms_since(t));
    }
  }));

  // Matter: the switch turned on and off, each change sent once the last is
  // answered with the new state.
  Latencies matter_switch;
  threads.push_back(worker("matter", faults, [&] {
    bool on = false;
    while (running()) {
      on = !on;
      const auto t = Clock::now();
      matter.send(mainproc::matter::switch_state(on));
      for (;;) {
        auto e = matter.next(kWait);
        if (!e) throw std::runtime_error(std::string("no SwitchState ") + (on ? "on" : "off"));
        if (e->type == mainproc::matter::FrameType::SwitchState && e->switch_on == on) break;
      }
      matter_switch.add(ms_since(t));
    }
  }));

  // The board's buttons: each press and release must arrive, in order. A
  // button is released once its press has arrived, so that how long it is
  // held never depends on the host's speed.
  std::atomic<int> presses{0};
  Latencies button;
  threads.push_back(worker("buttons", faults, [&] {
    std::mt19937 rng(seed_ + 1);
    for (int n = 0; running(); ++n) {
      const bool ok = rng() % 2 == 0;
      const mainproc::InputButton which = ok ? mainproc::InputButton::Ok : mainproc::InputButton::Back;
      for (const InputEvent& expected : {InputEvent::press(which), InputEvent::release(which)}) {
        const std::string word = std::string("button ") + (ok ? "ok " : "back ") +
                                 (expected.action == mainproc::InputAction::Press ? "press" : "release");
        const std::string answer = board(word);
        if (answer != "ok") throw std::runtime_error(word + ": " + answer);
        const auto t = Clock::now();
        std::optional<InputEvent> got;
        do {
          auto payload = link.recv(ChannelId::Input, kWait);
          if (!payload) throw std::runtime_error("press " + std::to_string(n) + ": " + describe(expected) + " lost");
          got = mainproc::parse_input_event(*payload);
        } while (got && got->device == mainproc::InputDevice::Switch);
        if (!got || !(*got == expected)) {
          throw std::runtime_error("press " + std::to_string(n) + ": " + describe(expected) + " expected, got " +
                                   (got ? describe(*got) : std::string("a malformed event")));
        }
        button.add(ms_since(t));
      }
      ++presses;
    }
  }));

  // The load ends; every thread finishes its last request first.
  std::this_thread::sleep_until(load_end_);
  const long rss_end_of_load = rss_kb(link.pid());
  draining = false;
  air_listening = false;
  for (std::thread& t : threads) t.join();

  printf("soak figures (%.0f s, seed %u):\n", seconds_, seed_);
  printf("  shell echo under load: %s (%d sessions, %d cut off)\n", echo.describe().c_str(), sessions.load(),
         cut_off.load());
  printf("  TlsCrypto sign under load: %s\n", sign.describe().c_str());
  printf("  BLE GetStatus under load: %s\n", ble_status.describe().c_str());
  printf("  Matter switch under load: %s\n", matter_switch.describe().c_str());
  printf("  buttons: %d pressed and released, each change delivered in order: %s\n", presses.load(),
         button.describe().c_str());
  printf(
      "  air to main processor: %llu frames (%.0f %% of the line) offered, %llu delivered whole, %llu dropped, "
      "%llu cut short\n",
      (unsigned long long)air_sent.load(), 100.0 * double(air_sent_bytes.load()) / (seconds_ * kLinePayloadPerSecond),
      (unsigned long long)main_received.load(), (unsigned long long)(air_sent.load() - main_received.load()),
      (unsigned long long)cut.load());
  printf("  main processor to air: %llu frames sent, %llu delivered, %llu dropped\n",
         (unsigned long long)main_sent.load(), (unsigned long long)air_received.load(),
         (unsigned long long)(main_sent.load() - air_received.load()));
  printf("  firmware memory: %ld kB at the start of the load, %ld kB at its end\n", rss_start, rss_end_of_load);
  {
    std::vector<double> shares = idle.ms;
    std::sort(shares.begin(), shares.end());
    if (!shares.empty()) {
      printf("  idle task's share of the CPU in top: median %.1f %%, minimum %.1f %% (%zu passes of 250 ms)\n",
             shares[shares.size() / 2], shares.front(), shares.size());
    }
  }
  fflush(stdout);

  // Quiet again: the device answers as before.
  EXPECT_TRUE(link.alive()) << link.dead_reason();
  EXPECT_EQ(board("halted?"), "halted no");
  try {
    if (!cli) open_shell();
    EXPECT_EQ(shell_command(*cli, "echo quiet", kWait), "quiet\r\n");
    printf("  device counters:\n%s  %s\n", shell_command(*cli, "device_info counters", kWait).c_str(),
           board("wifi rx?").c_str());
    const TopLook at_end = top_once(*cli);
    printf("  firmware heap (of %ld): %ld free at the start of the load, lowest minimum %ld\n", at_start.heap_total,
           at_start.heap_free, at_end.heap_minimum);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the shell after the load: " << e.what();
  }
  printf("  firmware memory after the load: %ld kB\n", rss_kb(link.pid()));
  if (!census_.empty()) printf("  heap census: %s\n", board("heap census write " + census_).c_str());
  if (!trace_.empty()) {
    // The trace file is written in batches: the breakdown is whole once every
    // echo's marks have reached it.
    const std::string whole = " of " + std::to_string(echo_samples.size()) + ":";
    std::string breakdown;
    (void)eventually([&] {
      breakdown = echo_breakdown(trace_, echo_samples);
      return breakdown.find(whole) != std::string::npos;
    });
    printf("%s", breakdown.empty() ? ("  no echo found in the trace " + trace_ + "\n").c_str() : breakdown.c_str());
  }
  fflush(stdout);

  for (const std::string& f : faults.list) ADD_FAILURE() << f;
  EXPECT_EQ(cut.load(), 0u) << "frames from the air reached the main processor cut short";
  EXPECT_GT(main_received.load(), 0u);
  EXPECT_GT(air_received.load(), 0u);
  if (kMemoryBoundChecked) {
    EXPECT_LE(rss_end_of_load, rss_start + kMemoryBoundKb) << "host memory grew with the flood";
  }
}

}  // namespace
