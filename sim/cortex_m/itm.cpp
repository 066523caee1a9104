// The instrumentation trace (ITM) and the trace file behind it: what a trace
// probe on the chip's debug port would record, each word with the chip's time,
// the host's wall clock and the thread that wrote it.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core_internal.h"

namespace sim {
namespace detail {
namespace {

// The file's writer: lines are batched and written by a host thread of its
// own, so that a trace point costs the CPU's holder no system call.
struct TraceFile {
  std::mutex mutex;
  int fd = -1;
  std::string pending;
  std::thread writer;
};

TraceFile& trace_file() {
  static TraceFile* t = new TraceFile();
  return *t;
}

uint64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void append(const char* kind, uint64_t chip_ns, const std::string& text) {
  char head[64];
  snprintf(head, sizeof head, "%s %llu %llu ", kind, static_cast<unsigned long long>(chip_ns),
           static_cast<unsigned long long>(wall_ns()));
  TraceFile& t = trace_file();
  std::lock_guard<std::mutex> lk(t.mutex);
  t.pending += head;
  t.pending += text;
  t.pending += '\n';
}

void write_loop() {
  TraceFile& t = trace_file();
  std::string batch;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> lk(t.mutex);
      batch.swap(t.pending);
    }
    size_t done = 0;
    while (done < batch.size()) {
      const ssize_t n = ::write(t.fd, batch.data() + done, batch.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        break;  // the file is gone (a full disk): the trace ends there
      }
    }
    batch.clear();
  }
}

// Stimulus ports, enable bits and control: port 0 is the only one a probe
// enables. A stimulus port always has room.
class ItmBlock final : public RegisterBlock {
 public:
  uint32_t read(uint32_t offset, unsigned) override {
    const bool on = trace_on();
    if (offset < 0x80) return 1;
    if (offset == ITM_TER - ITM_BASE) return on ? 1u : 0u;
    if (offset == ITM_TCR - ITM_BASE) return on ? ITM_TCR_ITMENA : 0u;
    return 0;
  }
  void write(uint32_t offset, uint32_t value, unsigned) override {
    if (offset != 0 || !trace_on()) return;
    uint64_t chip;
    std::string thread;
    {
      CoreLock lk;
      chip = now_locked();
      const State& s = st();
      if (s.ipsr != 0) {
        thread = "isr:" + std::to_string(s.ipsr);
      } else {
        thread = tl_self != nullptr ? tl_self->name : "host";
      }
    }
    char word[16];
    snprintf(word, sizeof word, "%u ", value);
    append("T", chip, word + thread);
  }
};

ItmBlock g_itm;

}  // namespace

RegisterBlock& itm_block() { return g_itm; }

}  // namespace detail

using namespace detail;

bool trace_open(const std::string& path, std::string* error) {
  HostScope host;
  TraceFile& t = trace_file();
  t.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    *error = "cannot open the trace file " + path + ": " + strerror(errno);
    return false;
  }
  t.writer = std::thread(write_loop);
  t.writer.detach();
  return true;
}

bool trace_on() { return trace_file().fd >= 0; }

void trace_line(const char* kind, const std::string& text) {
  if (!trace_on()) return;
  HostScope host;
  append(kind, now_ns(), text);
}

}  // namespace sim
