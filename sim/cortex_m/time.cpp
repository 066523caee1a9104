// Simulated time: the clock in both modes, the event queue, and the idle wait
// that lets virtual time jump and real time follow the wall clock.
#include "core_internal.h"

#include <algorithm>
#include <thread>

namespace sim {
namespace detail {

// ---- time ----

uint64_t wall_locked() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - st().t0).count());
}

// While the CPU runs, the clock is what the chip has spent (vtime_ns). While
// it waits in real time, the clock follows the wall clock up to the next
// event; a CPU more than kCatchUpNs late for that event (a starved or paused
// host) never catches up the rest.
uint64_t follow_locked() {
  State& s = st();
  const uint64_t next = s.events.empty() ? UINT64_MAX : s.events.begin()->first;
  const uint64_t wall = wall_locked();
  uint64_t follow = wall > s.wall_lead_ns ? wall - s.wall_lead_ns : 0;
  if (follow > next) {
    if (follow - next > kCatchUpNs) s.wall_lead_ns = wall - next - kCatchUpNs;
    follow = next;
  }
  return std::max(follow, s.vtime_ns);
}

uint64_t now_locked() {
  State& s = st();
  // Once read, a moment is the earliest the chip can wake at.
  if (s.following) s.vtime_ns = follow_locked();
  return s.vtime_ns;
}

uint64_t cycles_locked() {
  State& s = st();
  if (!s.cyc_running) return s.cyc_base;
  uint64_t dt = now_locked() - s.cyc_base_ns;
  // dt * clock_hz / 1e9 without overflow, and without a 128-bit type (which a
  // 32-bit build lacks): whole seconds, then the rest (under 1e9 * 2^32).
  const uint64_t seconds = dt / 1000000000u, rest = dt % 1000000000u;
  return s.cyc_base + seconds * s.clock_hz + rest * s.clock_hz / 1000000000u;
}

// Takes the earliest event off the queue and runs it without the core lock
// (a model's event may schedule the next one).
void fire_first_locked(CoreLock& lk) {
  State& s = st();
  auto it = s.events.begin();
  std::function<void()> fn = std::move(it->second.fn);
  const uint64_t due = it->first;
  s.events.erase(it);
  lk.unlock();
  {
    HostScope host;  // an event's allocations are the simulation's own
    const uint64_t outer = tl_event_due_ns;
    tl_event_due_ns = due != 0 ? due : 1;
    fn();
    tl_event_due_ns = outer;
  }
  lk.lock();
}

// Fires every event due at or before `until` (virtual time), moving time along.
void advance_to_locked(CoreLock& lk, uint64_t until) {
  State& s = st();
  while (!s.events.empty() && s.events.begin()->first <= until) {
    if (s.events.begin()->first > s.vtime_ns) s.vtime_ns = s.events.begin()->first;
    fire_first_locked(lk);
  }
  if (until > s.vtime_ns) s.vtime_ns = until;
}

uint64_t schedule_locked(uint64_t due_ns, std::function<void()> fn) {
  State& s = st();
  uint64_t id = s.next_event_id++;
  s.events.emplace(due_ns, Event{id, std::move(fn)});
  return id;
}

void cancel_locked(uint64_t id) {
  State& s = st();
  for (auto it = s.events.begin(); it != s.events.end(); ++it) {
    if (it->second.id == id) {
      s.events.erase(it);
      return;
    }
  }
}

void skip_poll_locked(CoreLock& lk, uint64_t due_ns) {
  State& s = st();
  if (tl_atomic_scope > 0 || tl_self == nullptr || s.owner != tl_self) return;
  // An event due first ends the skip at its moment: its interrupt is taken
  // then, as the loop's read at that moment would have seen it.
  uint64_t until = due_ns;
  if (!s.events.empty()) until = std::min(until, s.events.begin()->first);
  if (s.config.time_mode == TimeMode::Real) {
    // The chip's clock may catch up the host's lag, but no further.
    for (;;) {
      const uint64_t wall = wall_locked();
      const uint64_t reach = wall > s.wall_lead_ns ? wall - s.wall_lead_ns : 0;
      if (reach >= until) break;
      if (next_deliverable() != 0) {
        until = std::max(reach, s.vtime_ns);
        break;
      }
      lk.unlock();
      std::this_thread::yield();
      lk.lock();
    }
  }
  if (until <= s.vtime_ns) return;
  s.chip_ns.fetch_add(until - s.vtime_ns, std::memory_order_relaxed);
  advance_to_locked(lk, until);
}

// Real time: the CPU waits from the clock's present value on, which follows
// the wall clock again (after an event, or from the end of the CPU's work):
// the host's own overhead since the last wait is caught up, at most
// kCatchUpNs of it.
void follow_wall_locked() {
  State& s = st();
  if (s.following) return;
  s.following = true;
  const uint64_t wall = wall_locked();
  if (wall > s.wall_lead_ns + s.vtime_ns + kCatchUpNs) s.wall_lead_ns = wall - s.vtime_ns - kCatchUpNs;
}

// How far the chip's time lags behind the host's clock: the wall clock in real
// time, the clock itself in virtual time.
uint64_t chip_now_locked();
uint64_t lag_locked() {
  State& s = st();
  if (s.config.time_mode == TimeMode::Real) {
    const uint64_t now = now_locked();
    const uint64_t wall = wall_locked();
    return wall > now ? wall - now : 0;
  }
  const uint64_t chip = chip_now_locked();
  return s.vtime_ns > chip ? s.vtime_ns - chip : 0;
}

}  // namespace detail

using namespace detail;

namespace {

// How often the idle CPU looks again at a busy host side that did not wake it.
constexpr std::chrono::milliseconds kHostRecheck{1};

bool host_idle_unlocked(CoreLock& lk) {
  lk.unlock();
  bool idle;
  {
    HostScope host;
    idle = host_idle();
  }
  lk.lock();
  return idle;
}

// The hooks run on the CPU holder's thread without the core lock; they are
// added by the CPU holder too (the board's set-up), so the list never changes
// under them.
void run_idle_hooks() {
  State& s = st();
  if (s.idle_hooks.empty()) return;
  HostScope host;
  for (auto& hook : s.idle_hooks) hook();
}

}  // namespace

void idle_wait(uint32_t idle_ticks, void (*step)(uint32_t)) {
  ensure_initialized();
  run_idle_hooks();
  CoreLock lk;
  check_holder("WFI");
  State& s = st();
  // The chip waits from here until the interrupt that wakes it is pended; how
  // long the host then takes to hand the CPU over is the host's own time.
  const uint64_t idle_from = now_locked();
  s.idle_mark = LagMark{idle_from, lag_locked()};
  s.idle_clock_ns = idle_from;
  bool waited = false;
  s.idle.store(true, std::memory_order_relaxed);
  while (next_deliverable() == 0) {
    waited = true;
    if (s.config.time_mode == TimeMode::Virtual) {
      // Time stands still while a peer or model still works: what it does
      // happens now, not after the jump.
      const bool idle = host_idle_unlocked(lk);
      // The core was unlocked while the host side was asked: an interrupt
      // pended meanwhile (its wake-up went to nobody) is taken now, before
      // any jump or wait.
      if (next_deliverable() != 0) continue;
      if (!idle) {
        g_wfi_cv.wait_for(wfi_lock(lk), kHostRecheck);
        continue;
      }
      uint64_t other = UINT64_MAX;
      for (auto& [due, ev] : s.events) {
        if (ev.id != s.systick_event) {
          other = due;
          break;
        }
      }
      bool ticking = s.systick_event != 0 && (s.systick_ctrl & SYSTICK_CTRL_TICKINT);
      if (ticking && step != nullptr && idle_ticks > 1) {
        uint64_t period = systick_period_ns();
        uint64_t next_tick = s.systick_period_start_ns + period;
        uint64_t skip = idle_ticks == UINT32_MAX ? UINT64_MAX : idle_ticks - 1;
        if (other != UINT64_MAX) skip = std::min<uint64_t>(skip, other > next_tick ? (other - next_tick) / period : 0);
        if (skip == UINT64_MAX) {
          // Nothing is timed: only an outside event can wake a task.
          if (s.config.stall_timeout_ms == 0) {
            g_wfi_cv.wait(wfi_lock(lk));
          } else if (g_wfi_cv.wait_for(wfi_lock(lk), std::chrono::milliseconds(s.config.stall_timeout_ms)) ==
                         std::cv_status::timeout &&
                     next_deliverable() == 0) {
            lk.unlock();
            fatal("stalled: every task waits and nothing is scheduled to wake one");
          }
          continue;
        }
        if (skip > 0) {
          s.systick_count.fetch_add(skip, std::memory_order_relaxed);
          step(static_cast<uint32_t>(skip));
          idle_ticks -= static_cast<uint32_t>(skip);
          s.systick_period_start_ns += skip * period;
          systick_arm_locked();
        }
      }
      if (!s.events.empty()) {
        advance_to_locked(lk, s.events.begin()->first);
        continue;
      }
      if (s.config.stall_timeout_ms == 0) {
        g_wfi_cv.wait(wfi_lock(lk));
      } else if (g_wfi_cv.wait_for(wfi_lock(lk), std::chrono::milliseconds(s.config.stall_timeout_ms)) ==
                     std::cv_status::timeout &&
                 next_deliverable() == 0 && s.events.empty()) {
        lk.unlock();
        fatal("stalled: every task waits and nothing is scheduled to wake one");
      }
    } else {
      follow_wall_locked();
      const uint64_t next = s.events.empty() ? UINT64_MAX : s.events.begin()->first;
      if (next <= follow_locked()) {
        // Due: the clock goes on following the wall clock while the host
        // runs it, so that a model that is behind (a line's characters, one
        // event each) catches up at once; an interrupt it pends is seen at
        // its due time unless the model read a later moment first.
        advance_to_locked(lk, next);
        continue;
      }
      if (next == UINT64_MAX) {
        g_wfi_cv.wait(wfi_lock(lk));
        continue;
      }
      const uint64_t wall = wall_locked();
      const uint64_t reach = next + s.wall_lead_ns;  // when the clock reaches the event
      if (reach > wall) g_wfi_cv.wait_for(wfi_lock(lk), std::chrono::nanoseconds(reach - wall));
    }
  }
  if (s.following) {
    now_locked();
    s.following = false;
  }
  s.idle.store(false, std::memory_order_relaxed);
  if (waited && s.config.time_mode == TimeMode::Virtual) {
    // Woken by a pend during the wait: the chip waited until the moment it
    // would have seen that interrupt, which may be before the host raised it.
    const uint64_t woken = s.last_pend_ns >= idle_from ? std::max(idle_from, s.last_pend_due_ns) : now_locked();
    s.chip_ns.fetch_add(woken - idle_from, std::memory_order_relaxed);
  }
  settle(lk);
}

namespace detail {

// Virtual time: while the CPU waits, the wait so far is the chip's own time;
// when it ends, the wait up to the waking interrupt's moment is committed.
uint64_t chip_now_locked() {
  State& s = st();
  uint64_t chip = s.chip_ns.load(std::memory_order_relaxed);
  if (s.idle.load(std::memory_order_relaxed)) {
    const uint64_t now = now_locked();
    if (now > s.idle_clock_ns) chip += now - s.idle_clock_ns;
  }
  return chip;
}

}  // namespace detail

LagMark lag_mark() {
  ensure_initialized();
  CoreLock lk;
  const uint64_t now = now_locked();
  return LagMark{now, lag_locked()};
}

uint64_t host_lost_ns(uint64_t since_ns, LagMark then, bool from_last_idle) {
  ensure_initialized();
  CoreLock lk;
  State& s = st();
  if (from_last_idle && s.idle_mark.at_ns > since_ns) {
    since_ns = s.idle_mark.at_ns;
    then = s.idle_mark;
  }
  const uint64_t before = then.at_ns > since_ns ? then.at_ns - since_ns : 0;
  // The lag shrinks again while the CPU waits and catches up: that time was
  // given back already.
  const uint64_t lag = lag_locked();
  return before + (lag > then.lag_ns ? lag - then.lag_ns : 0);
}

void poll_unchanged_until(uint64_t due_ns) { tl_poll_due_ns = std::max(tl_poll_due_ns, due_ns); }

void hold_core_off(uint64_t ns) {
  ensure_initialized();
  if (holds_cpu()) fatal("the CPU's holder cannot hold itself off");
  CoreLock lk;
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

bool cpu_idle() {
  ensure_initialized();
  return st().idle.load(std::memory_order_relaxed);
}

void add_idle_hook(std::function<void()> fn) {
  ensure_initialized();
  HostScope host;
  CoreLock lk;
  st().idle_hooks.push_back(std::move(fn));
}

uint64_t systick_count() { return st().systick_count.load(std::memory_order_relaxed); }

uint64_t now_ns() {
  ensure_initialized();
  CoreLock lk;
  return now_locked();
}

uint32_t core_clock_hz() {
  ensure_initialized();
  CoreLock lk;
  return st().clock_hz;
}

void set_core_clock_hz(uint32_t hz) {
  ensure_initialized();
  CoreLock lk;
  State& s = st();
  s.cyc_base = cycles_locked();
  s.cyc_base_ns = now_locked();
  s.clock_hz = hz ? hz : 1;
  systick_arm_locked();
}

uint32_t cycle_counter() {
  ensure_initialized();
  CoreLock lk;
  return static_cast<uint32_t>(cycles_locked());
}

void advance_ns(uint64_t ns) {
  ensure_initialized();
  CoreLock lk;
  if (st().config.time_mode != TimeMode::Virtual) return;
  advance_to_locked(lk, st().vtime_ns + ns);
}

uint64_t schedule_event(uint64_t due_ns, std::function<void()> fn) {
  ensure_initialized();
  HostScope host;
  CoreLock lk;
  uint64_t id = schedule_locked(due_ns, std::move(fn));
  g_wfi_cv.notify_all();
  return id;
}

void cancel_event(uint64_t id) {
  ensure_initialized();
  CoreLock lk;
  cancel_locked(id);
}
}  // namespace sim
