#include "echo_trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace e2e {

namespace {

// The firmware's trace points (the top byte of each word).
enum Point : unsigned {
  kRxFrameDone = 1,
  kRxDispatch = 2,
  kRxDispatched = 3,
  kTxGateWait = 4,
  kTxGateTaken = 5,
  kTxStart = 6,
  kTxDone = 7,
  kCliToShell = 8,
  kShellCommand = 9,
  kShellPrompt = 10,
};
constexpr unsigned kCli = 4;

struct Moment {
  uint64_t chip = 0;
  uint64_t wall = 0;
};

struct Mark {
  Moment at;
  unsigned point = 0;
  unsigned value = 0;
};

struct RxFrame {
  Moment done, dispatch, dispatched;
  unsigned channel = 0;
};

struct TxFrame {
  Moment wait, taken, done;
};

struct WireIn {
  Moment at;
  uint64_t total = 0;  // bytes taken from the socket so far
};

struct Trace {
  std::vector<Moment> clock;  // every line's moment, by wall time
  std::vector<Mark> marks;
  std::vector<RxFrame> cli_rx;
  std::vector<TxFrame> cli_tx;
  std::vector<WireIn> wire_in;
};

std::optional<Trace> read_trace(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Trace t;
  std::vector<Moment> rx_done;  // frames received, not yet dispatched
  std::optional<RxFrame> rx;
  std::optional<Moment> cli_wait;
  size_t tx_done = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    Moment at;
    fields >> kind >> at.chip >> at.wall;
    if (!fields) continue;
    t.clock.push_back(at);
    if (kind == "W") {
      std::string dir;
      uint64_t total = 0;
      fields >> dir >> total;
      if (dir == "in") t.wire_in.push_back({at, total});
      continue;
    }
    if (kind != "T") continue;
    uint32_t word = 0;
    fields >> word;
    const Mark m{at, word >> 24, word & 0xFFFFFFu};
    switch (m.point) {
      case kRxFrameDone: rx_done.push_back(at); break;
      case kRxDispatch:
        rx = RxFrame{};
        if (!rx_done.empty()) {
          rx->done = rx_done.front();
          rx_done.erase(rx_done.begin());
        } else {
          rx->done = at;
        }
        rx->dispatch = at;
        rx->channel = m.value;
        break;
      case kRxDispatched:
        if (rx && rx->channel == m.value) {
          rx->dispatched = at;
          if (m.value == kCli) t.cli_rx.push_back(*rx);
        }
        rx.reset();
        break;
      case kTxGateWait:
        if (m.value == kCli) cli_wait = at;
        break;
      case kTxGateTaken:
        // The gate lets one frame at a time through: frames leave in the
        // order their senders took it.
        if (m.value == kCli) t.cli_tx.push_back({cli_wait.value_or(at), at, {}});
        break;
      default: t.marks.push_back(m); break;
    }
    // Each frame's end comes after its gate, in the gate's order.
    if (m.point == kTxDone && m.value == kCli) {
      if (tx_done < t.cli_tx.size()) t.cli_tx[tx_done].done = at;
      ++tx_done;
    }
  }
  std::sort(t.clock.begin(), t.clock.end(), [](const Moment& a, const Moment& b) { return a.wall < b.wall; });
  return t;
}

// The chip's clock at a moment of the main processor's: from the trace's
// last line before it, as far on as the wall clock went since, but not past
// the next line's.
uint64_t chip_at(const Trace& t, uint64_t wall) {
  auto it =
      std::upper_bound(t.clock.begin(), t.clock.end(), wall, [](uint64_t w, const Moment& m) { return w < m.wall; });
  if (it == t.clock.begin()) return 0;
  const Moment& before = *std::prev(it);
  const uint64_t chip = before.chip + (wall - before.wall);
  return it == t.clock.end() ? chip : std::min(chip, it->chip);
}

// The first mark of `point` at or after `from` (chip time).
std::optional<Moment> first_mark(const Trace& t, unsigned point, uint64_t from) {
  auto it = std::lower_bound(t.marks.begin(), t.marks.end(), from,
                             [](const Mark& m, uint64_t chip) { return m.at.chip < chip; });
  for (; it != t.marks.end(); ++it) {
    if (it->point == point) return it->at;
  }
  return std::nullopt;
}

constexpr std::array<const char*, 11> kStages = {
    "request waits in the main processor's socket", "request on the line (to its receive DMA's end)",
    "receive thread wakes, frames before it",       "Cli channel's callback",
    "Cli service puts the bytes into the pipe",     "shell reads the line",
    "shell runs the command, prints the prompt",    "transmit worker takes the output to the gate",
    "reply frame waits for the transmit gate",      "reply frame to the line, on the line",
    "reply from the line to the main processor",
};

struct Stages {
  std::array<double, 11> chip_ms{};
  std::array<double, 11> wall_ms{};
  double total_ms = 0;
  double chip_total_ms = 0;
  bool matched = true;
};

std::optional<Stages> stages_of(const Trace& t, const EchoSample& s) {
  if (s.request_frame >= t.cli_rx.size() || s.last_reply_frame >= t.cli_tx.size()) return std::nullopt;
  const RxFrame& rx = t.cli_rx[s.request_frame];
  const TxFrame& tx = t.cli_tx[s.last_reply_frame];
  auto in =
      std::find_if(t.wire_in.begin(), t.wire_in.end(), [&](const WireIn& w) { return w.total > s.request_offset; });
  if (in == t.wire_in.end()) return std::nullopt;
  const auto to_shell = first_mark(t, kCliToShell, rx.dispatch.chip);
  if (!to_shell) return std::nullopt;
  const auto command = first_mark(t, kShellCommand, to_shell->chip);
  if (!command) return std::nullopt;
  const auto prompt = first_mark(t, kShellPrompt, command->chip);
  if (!prompt) return std::nullopt;
  // The stages' ends, in order; a mark written a little after the work it
  // marks (a thread preempted just before it) counts from the one before.
  // The main processor's own moments have the chip's time as the trace
  // last read it.
  const std::array<Moment, 12> ends = {Moment{chip_at(t, s.sent_wall_ns), s.sent_wall_ns},
                                       in->at,
                                       rx.done,
                                       rx.dispatch,
                                       rx.dispatched,
                                       *to_shell,
                                       *command,
                                       *prompt,
                                       tx.wait,
                                       tx.taken,
                                       tx.done,
                                       Moment{chip_at(t, s.done_wall_ns), s.done_wall_ns}};
  Stages st;
  // The firmware's marks of this echo up to the reply's hand-over to the
  // line lie within its round trip as the main processor saw it; marks found
  // elsewhere belong to another command. (The transmission's end is marked
  // when its interrupt is taken, which may be after the main processor had
  // the frame.)
  for (size_t i = 1; i + 2 < ends.size(); ++i) {
    if (ends[i].wall < s.sent_wall_ns || ends[i].wall > s.done_wall_ns) st.matched = false;
  }
  uint64_t chip = ends[0].chip, wall = ends[0].wall;
  for (size_t i = 0; i < kStages.size(); ++i) {
    const Moment& end = ends[i + 1];
    const uint64_t w = std::max(wall, end.wall);
    const uint64_t c = std::max(chip, end.chip);
    st.wall_ms[i] = static_cast<double>(w - wall) / 1e6;
    st.chip_ms[i] = static_cast<double>(c - chip) / 1e6;
    wall = w;
    chip = c;
  }
  st.chip_total_ms = static_cast<double>(chip - ends[0].chip) / 1e6;
  st.total_ms = static_cast<double>(s.done_wall_ns - s.sent_wall_ns) / 1e6;
  return st;
}

}  // namespace

std::string echo_breakdown(const std::string& trace_path, const std::vector<EchoSample>& samples, double share) {
  const auto trace = read_trace(trace_path);
  if (!trace || samples.empty()) return "";
  std::vector<Stages> all;
  size_t found = 0;
  for (const EchoSample& s : samples) {
    const auto st = stages_of(*trace, s);
    if (!st) continue;
    ++found;
    if (st->matched) all.push_back(*st);
  }
  if (all.empty()) return "";
  const size_t slow = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(all.size()) * share));
  // The slowest as the main processor saw them, and the slowest in chip time.
  std::vector<Stages> by_wall = all, by_chip = all;
  std::sort(by_wall.begin(), by_wall.end(), [](const Stages& a, const Stages& b) { return a.total_ms > b.total_ms; });
  std::sort(by_chip.begin(), by_chip.end(),
            [](const Stages& a, const Stages& b) { return a.chip_total_ms > b.chip_total_ms; });
  auto mean = [&](const std::vector<Stages>& sorted, size_t stage, bool chip) {
    double sum = 0;
    for (size_t j = 0; j < slow; ++j) sum += chip ? sorted[j].chip_ms[stage] : sorted[j].wall_ms[stage];
    return sum / static_cast<double>(slow);
  };
  auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto median = [&](size_t stage, bool chip) {
    std::vector<double> v;
    for (const Stages& st : all) v.push_back(chip ? st.chip_ms[stage] : st.wall_ms[stage]);
    return median_of(v);
  };
  std::string out;
  char line[240];
  snprintf(line, sizeof line,
           "echo round trip by stage, ms (chip time / wall time), the mean of the slowest %zu of %zu: by wall time "
           "(%.1f to %.1f ms), by chip time (%.1f to %.1f ms); the median of all\n",
           slow, found, by_wall[slow - 1].total_ms, by_wall[0].total_ms, by_chip[slow - 1].chip_total_ms,
           by_chip[0].chip_total_ms);
  if (all.size() < found) {
    out += line;
    snprintf(line, sizeof line, "  (%zu of them left out: marks found outside their round trip)\n", found - all.size());
  }
  out += line;
  for (size_t i = 0; i < kStages.size(); ++i) {
    snprintf(line, sizeof line, "  %-48s %7.2f / %7.2f   %7.2f / %7.2f   median %6.2f / %6.2f\n", kStages[i],
             mean(by_wall, i, true), mean(by_wall, i, false), mean(by_chip, i, true), mean(by_chip, i, false),
             median(i, true), median(i, false));
    out += line;
  }
  std::vector<double> chips;
  for (const Stages& st : all) chips.push_back(st.chip_total_ms);
  std::sort(chips.begin(), chips.end());
  snprintf(line, sizeof line, "  the round trip in chip time: median %.2f, p99 %.2f, max %.2f ms\n", median_of(chips),
           chips[std::min(chips.size() - 1, chips.size() * 99 / 100)], chips.back());
  out += line;
  return out;
}

}  // namespace e2e
