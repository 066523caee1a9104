// The halt (interrupts disabled, waiting for an interrupt that never comes)
// and the simulation's own fatal error.
#include "core_internal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace sim {

using namespace detail;

bool halted() {
  ensure_initialized();
  CoreLock lk;
  return st().halted;
}

void add_halt_flush(std::function<void()> fn) {
  ensure_initialized();
  HostScope host;
  CoreLock lk;
  st().halt_flush.push_back(std::move(fn));
}

void fatal(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  fprintf(stderr, "\nsimulation error: %s\n", buf);
  flush_host_streams();
  _exit(70);
}

// The halt: interrupts disabled and waiting for an interrupt that is never taken.
namespace detail {

[[noreturn]] void halt_core() {
  std::vector<std::function<void()>> flush;
  HaltPolicy policy;
  int code;
  {
    CoreLock lk;
    State& s = st();
    s.halted = true;
    flush = s.halt_flush;
    policy = s.config.halt_policy;
    code = s.config.halt_exit_code;
  }
  for (auto& f : flush) f();
  flush_host_streams();
  if (policy == HaltPolicy::Exit) _exit(code);
  CoreLock lk;
  for (;;) g_wfi_cv.wait(wfi_lock(lk));
}

}  // namespace detail
}  // namespace sim
