// Exceptions: priorities, masking by PRIMASK and BASEPRI, the vector table,
// pending and enabled lines, and taking exceptions on the CPU holder's thread.
#include "core_internal.h"

#include <algorithm>

namespace sim {
namespace detail {

void note_pend_locked(uint64_t due_ns) {
  State& s = st();
  if (s.following) {
    // The pend wakes the waiting CPU: the clock stops following the wall
    // clock at the moment the chip would have seen the interrupt, never
    // before a moment already read.
    if (next_deliverable() == 0) return;
    s.vtime_ns = std::max(s.vtime_ns, std::min(due_ns, follow_locked()));
    s.following = false;
    return;
  }
  s.last_pend_ns = now_locked();
  s.last_pend_due_ns = std::min(due_ns, s.last_pend_ns);
}

int exception_priority(unsigned e) {
  if (e == CORE_EXC_NMI) return -2;
  if (e == CORE_EXC_HARDFAULT) return -1;
  return st().priority[e] >> (8 - __NVIC_PRIO_BITS);
}

bool exception_enabled(unsigned e) {
  if (e >= CORE_EXC_IRQ0) return st().enabled[e];
  return true;
}

int execution_priority() {
  State& s = st();
  int p = kThreadModePriority;
  for (unsigned e : s.active) p = std::min(p, exception_priority(e));
  if (s.basepri != 0) p = std::min(p, static_cast<int>(s.basepri >> (8 - __NVIC_PRIO_BITS)));
  if (s.primask) p = std::min(p, 0);
  return p;
}

// The most urgent pending exception that may run now, or 0.
unsigned next_deliverable() {
  State& s = st();
  if (s.halted) return 0;
  // Called at every preemption point: most of the time nothing is pending.
  const auto first = std::find(s.pending.begin() + 1, s.pending.end(), true);
  if (first == s.pending.end()) return 0;
  int exec = execution_priority();
  unsigned best = 0;
  int best_prio = exec;
  for (auto e = static_cast<unsigned>(first - s.pending.begin()); e < kExceptions; ++e) {
    if (!s.pending[e] || !exception_enabled(e)) continue;
    int p = exception_priority(e);
    if (p < best_prio) {
      best = e;
      best_prio = p;
    }
  }
  return best;
}

void take_exceptions(CoreLock& lk) {
  State& s = st();
  for (;;) {
    unsigned e = next_deliverable();
    if (e == 0) return;
    if (e == CORE_EXC_SYSTICK && s.systick_owed > 0) {
      --s.systick_owed;
    } else {
      s.pending[e] = false;
    }
    if (e == CORE_EXC_SYSTICK) s.systick_count.fetch_add(1, std::memory_order_relaxed);
    Handler h = s.vectors[e];
    uint32_t saved_ipsr = s.ipsr;
    s.active.push_back(e);
    s.ipsr = e;
    lk.unlock();
    if (h == nullptr) fatal("exception %u taken with no handler installed", e);
    race::run_exception(e, h);
    lk.lock();
    s.active.pop_back();
    s.ipsr = saved_ipsr;
  }
}

}  // namespace detail

using namespace detail;

void set_vector(unsigned exception, Handler handler) {
  ensure_initialized();
  if (exception >= kExceptions) fatal("vector %u out of range", exception);
  CoreLock lk;
  st().vectors[exception] = handler;
}

Handler get_vector(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions ? st().vectors[exception] : nullptr;
}

void pend_at(unsigned exception, uint64_t due_ns) {
  ensure_initialized();
  CoreLock lk;
  if (exception >= kExceptions) fatal("exception %u out of range", exception);
  race::pended(exception);
  st().pending[exception] = true;
  note_pend_locked(due_ns);
  g_wfi_cv.notify_all();
}

void pend(unsigned exception) { pend_at(exception, tl_event_due_ns != 0 ? tl_event_due_ns : UINT64_MAX); }

bool is_active(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  const auto& active = st().active;
  return std::find(active.begin(), active.end(), exception) != active.end();
}

bool is_pending(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions && st().pending[exception];
}

bool is_enabled(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions && exception_enabled(exception);
}

uint32_t ipsr() {
  ensure_initialized();
  CoreLock lk;
  return st().ipsr;
}
}  // namespace sim
