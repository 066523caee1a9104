// Helpers for tests that run firmware with the runtime started.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim_test_support.h"

#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"

namespace runtime_test {

// Everything written to the log while the capture is attached (from its
// construction unless told otherwise), as one text and write by write.
struct LogCapture {
  std::string text;
  std::vector<std::string> writes;
  explicit LogCapture(bool attach_now = true) {
    if (attach_now) attach();
  }
  ~LogCapture() { detach(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // False when the log has no room for another handler.
  bool attach() {
    if (!attached_) attached_ = vexu_log_add_handler(VexuLogHandler{handler, this});
    return attached_;
  }
  void detach() {
    if (attached_) vexu_log_remove_handler(VexuLogHandler{handler, this});
    attached_ = false;
  }
  static void handler(const uint8_t* data, size_t size, void* context) {
    auto* capture = static_cast<LogCapture*>(context);
    capture->text.append(reinterpret_cast<const char*>(data), size);
    capture->writes.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  // The capture is written by the tasks that log; a test's look at it is not
  // seen by the race detector (sim_test::unseen).
  bool has(const std::string& part) const {
    return sim_test::unseen([&] { return text.find(part) != std::string::npos; });
  }
  size_t count(const std::string& part) const {
    return sim_test::unseen([&] {
      size_t n = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
      return n;
    });
  }

 private:
  bool attached_ = false;
};

// A log line as the log writes it, without its time stamp and colour:
// "[<L>][<tag>] \x1b[0m<message>\r\n".
inline std::string log_line(char level, const std::string& tag, const std::string& message) {
  return std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

using sim_test::split_lines;
using sim_test::wait_until;

struct FnThread {
  std::function<void()> fn;
};

inline int32_t fn_thread_entry(void* context) {
  static_cast<FnThread*>(context)->fn();
  return 0;
}

// Starts a VexuThread running `fn` (4096-byte stack).
inline VexuThread* start_thread(const char* name, std::function<void()> fn,
                                VexuThreadPriority priority = VexuThreadPriorityNormal) {
  VexuThread* thread = vexu_thread_alloc_ex(name, 4096, fn_thread_entry, new FnThread{std::move(fn)});
  vexu_thread_set_priority(thread, priority);
  vexu_thread_start(thread);
  return thread;
}

}  // namespace runtime_test
