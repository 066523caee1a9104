// The simulated Cortex-M4F core: one CPU handed between host threads,
// exceptions with 6-bit priorities, PRIMASK/BASEPRI masking, NVIC, SCB,
// SysTick, the DWT cycle counter and CoreDebug, simulated time and the halt.
#include "sim/core.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_cm4.h"

extern "C" {
// The core clock the firmware believes in; the clock set-up of the SoC updates it.
__attribute__((weak)) uint32_t SystemCoreClock = 180000000u;
}

namespace sim {

// One host thread's claim to the CPU. The thread sleeps on its own `cv` until State::owner names
// it or `killed` is set, and it frees this object itself when it ends.
struct Context {
  std::string name;
  // The _any variant is needed because waits pass a CoreLock and not a std::unique_lock.
  std::condition_variable_any cv;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
  // Set under the core's lock; the context's thread sees it when it wakes and ends without
  // returning to its firmware code.
  bool killed = false;
  bool is_main = false;
  // Both are addresses of local variables: the top is taken when the thread starts, the low mark
  // falls as point() finds deeper frames.
  uintptr_t stack_top = 0;
  uintptr_t stack_low = 0;
};

namespace {

constexpr unsigned kExceptions = 16 + CORE_IRQ_COUNT;
// Lower numbers are more urgent. Configurable priorities run from 0 to 63, so thread mode is less
// urgent than every exception.
constexpr int kThreadModePriority = 1 << 16;
constexpr uint64_t kAccessCostNs = 100;  // virtual time a register access or kernel call takes
constexpr size_t kHostStackBytes = 1u << 20;

using Clock = std::chrono::steady_clock;

// The id lets an event be cancelled, since several events can share one due time and so one key.
struct Event {
  uint64_t id;
  std::function<void()> fn;
};

struct MappedBlock {
  uint32_t size;
  RegisterBlock* block;
  std::string name;
};

// The whole simulated machine. Once published through g_state it is changed under g_mtx, except
// for `regmap`, which g_map_mtx guards.
struct State {
  bool initialized = false;
  CoreConfig config;
  // `owner` is the context that really holds the CPU; `thread_context` is the one the kernel wants
  // in thread mode. They may differ while a handler runs, and settle() brings them together
  // afterwards.
  Context* owner = nullptr;
  Context* thread_context = nullptr;
  Context* main_context = nullptr;

  uint32_t ipsr = 0;
  bool primask = false;
  // Kept as the 8-bit register value; 0 means no masking, not the most urgent level.
  uint8_t basepri = 0;
  // Exceptions now running, innermost last. A handler interrupted by a more urgent one stays in
  // the list and still counts towards the execution priority.
  std::vector<unsigned> active;
  std::array<bool, kExceptions> pending{};
  std::array<bool, kExceptions> enabled{};
  std::array<uint8_t, kExceptions> priority{};  // 8-bit register values
  std::array<Handler, kExceptions> vectors{};
  uint32_t vtor = 0;
  uint32_t aircr = 0xFA050000u;
  uint32_t shcsr = 0, cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0, cpacr = 0, scr = 0, ccr = 0x200u;

  // SysTick
  uint32_t systick_ctrl = 0, systick_load = 0;
  // Start of the current SysTick period; both the counter value and the next expiry are computed
  // from it.
  uint64_t systick_period_start_ns = 0;
  // Id of the scheduled expiry, 0 when there is none; real ids start at 1.
  uint64_t systick_event = 0;
  bool systick_countflag = false;
  // Expiries that came while a SysTick was already pending. They are delivered one by one later,
  // so a late handler does not lose kernel ticks.
  uint32_t systick_owed = 0;
  std::atomic<uint64_t> systick_count{0};  // SysTick interrupts taken or skipped

  // DWT
  uint32_t dwt_ctrl = 0x40000000u;
  uint32_t demcr = 0;
  uint64_t cyc_base = 0;  // counter value at cyc_base_ns (the frozen value while stopped)
  uint64_t cyc_base_ns = 0;
  bool cyc_running = false;
  // Reads of the cycle counter while it stands still, used to detect a firmware loop that can
  // never end.
  uint32_t frozen_reads = 0;
  uint32_t clock_hz = 180000000u;

  // time
  uint64_t vtime_ns = 0;
  Clock::time_point t0;
  // Keyed by absolute due time in nanoseconds, so begin() is the next event. Equal keys keep
  // insertion order, so events due together fire in the order they were scheduled.
  std::multimap<uint64_t, Event> events;
  uint64_t next_event_id = 1;
  bool timer_thread_running = false;

  bool halted = false;
  std::vector<std::function<void()>> halt_flush;
  uint32_t registers[13] = {};

  // Keyed by base address; blocks never overlap, which lookup() relies on.
  std::map<uint32_t, MappedBlock> regmap;
};

std::mutex g_mtx;
std::condition_variable_any g_wfi_cv;    // the CPU holder waiting in WFI
std::condition_variable_any g_timer_cv;  // the real-time timer thread
State* g_state = nullptr;
// Raised by each init_state() so that the timer thread of an abandoned state can tell that it
// should end.
std::atomic<uint64_t> g_generation{0};
// The calling thread's context; null on a host thread that never runs firmware code, such as the
// timer thread.
thread_local Context* tl_self = nullptr;
// A depth and not a flag, because scopes nest: a CoreLock is often taken inside a HostScope.
thread_local int tl_host_scope = 0;
thread_local int tl_atomic_scope = 0;

// The core's lock. While a thread holds it, everything it allocates is host
// memory (see allocation_is_firmware).
class CoreLock {
 public:
  CoreLock() { lock(); }
  // `owned_` lets a function unlock early, or a condition variable unlock and relock, without a
  // second unlock here.
  ~CoreLock() {
    if (owned_) unlock();
  }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
  void lock() {
    g_mtx.lock();
    ++tl_host_scope;
    owned_ = true;
  }
  void unlock() {
    // The bookkeeping is undone before the mutex is released; a wait on a condition variable
    // passes through here too, so a sleeping thread does not count as being inside the lock.
    owned_ = false;
    --tl_host_scope;
    g_mtx.unlock();
  }

 private:
  bool owned_ = false;
};

State& st() { return *g_state; }

void ensure_initialized();

// NMI and HardFault have fixed priorities above the configurable range. The others drop the two
// unused low bits: register value 0x28 is priority 10.
int exception_priority(unsigned e) {
  if (e == CORE_EXC_NMI) return -2;
  if (e == CORE_EXC_HARDFAULT) return -1;
  return st().priority[e] >> (8 - __NVIC_PRIO_BITS);
}

// Only the peripheral lines have enable bits here. The faults' enable bits in SHCSR are looked at
// by raise_fault() alone.
bool exception_enabled(unsigned e) {
  if (e >= CORE_EXC_IRQ0) return st().enabled[e];
  return true;
}

// The level an exception must beat to run: the minimum over the active exceptions and the two
// masks. BASEPRI 0x14 gives 5, so priority 5 is held back and priority 4 runs. PRIMASK gives 0,
// which still lets HardFault and NMI through.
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
  // After the halt nothing is delivered, whatever the models still pend.
  if (s.halted) return 0;
  int exec = execution_priority();
  unsigned best = 0;
  int best_prio = exec;
  for (unsigned e = 1; e < kExceptions; ++e) {
    if (!s.pending[e] || !exception_enabled(e)) continue;
    int p = exception_priority(e);
    // The strict comparison keeps an exception from preempting its own priority, and among equals
    // the lowest exception number wins because the scan goes upwards.
    if (p < best_prio) {
      best = e;
      best_prio = p;
    }
  }
  return best;
}

// Ends the calling host thread, entered with the lock held. `tl_self` is cleared before the
// delete, so a later allocation test on this thread does not look at a freed context.
[[noreturn]] void exit_killed(CoreLock& lk) {
  Context* self = tl_self;
  tl_self = nullptr;
  lk.unlock();
  delete self;
  pthread_exit(nullptr);
}

void take_exceptions(CoreLock& lk);

// Gives the CPU to `to` and waits until it comes back to the calling context.
void handoff(CoreLock& lk, Context* to) {
  Context* self = tl_self;
  State& s = st();
  s.owner = to;
  to->cv.notify_one();
  self->cv.wait(lk, [&] { return s.owner == self || self->killed; });
  if (self->killed) exit_killed(lk);
}

// After exceptions: thread mode runs the context the kernel chose.
void settle(CoreLock& lk) {
  for (;;) {
    take_exceptions(lk);
    State& s = st();
    // No handoff inside a handler: a switch requested there waits until the outermost exception
    // has returned. A null choice means the current context simply goes on.
    if (s.ipsr != 0 || s.thread_context == nullptr || s.thread_context == tl_self) return;
    handoff(lk, s.thread_context);
  }
}

// Runs handlers as plain calls on the holder's own host stack. The lock is released around each
// one, so a register access in a handler can reach point() and let a more urgent exception nest.
void take_exceptions(CoreLock& lk) {
  State& s = st();
  for (;;) {
    unsigned e = next_deliverable();
    if (e == 0) return;
    // An owed tick is used up first and the pending flag stays set, so two owed ticks plus the
    // pending one give three handler runs.
    if (e == CORE_EXC_SYSTICK && s.systick_owed > 0) {
      --s.systick_owed;
    } else {
      // Cleared before the handler runs, so a request made during the handler is kept and leads to
      // another run.
      s.pending[e] = false;
    }
    if (e == CORE_EXC_SYSTICK) s.systick_count.fetch_add(1, std::memory_order_relaxed);
    Handler h = s.vectors[e];
    // Restores the interrupted level: 0 for thread mode, or the number of the outer exception when
    // nested.
    uint32_t saved_ipsr = s.ipsr;
    s.active.push_back(e);
    s.ipsr = e;
    lk.unlock();
    if (h == nullptr) fatal("exception %u taken with no handler installed", e);
    h();
    lk.lock();
    s.active.pop_back();
    s.ipsr = saved_ipsr;
  }
}

void check_holder(const char* what) {
  if (tl_self == nullptr || st().owner != tl_self) {
    fatal("%s on a host thread that does not hold the simulated CPU", what);
  }
}

// The host's own output streams, flushed before the process ends. The firmware
// executable redirects the C library's fflush to the firmware's standard
// streams, so the simulation uses the unlocked variant, which stays the host's.
void flush_host_streams() {
  fflush_unlocked(stdout);
  fflush_unlocked(stderr);
}

// ---- time ----

uint64_t now_locked() {
  // Virtual time stands still until an event, a preemption point or an idle wait moves it; real
  // time is the steady clock since initialization.
  State& s = st();
  if (s.config.time_mode == TimeMode::Virtual) return s.vtime_ns;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s.t0).count());
}

uint64_t cycles_locked() {
  State& s = st();
  if (!s.cyc_running) return s.cyc_base;
  // The product needs 128 bits: at 180 MHz, 64 bits would wrap after about 102 seconds. 1000 ns
  // give 180 cycles.
  uint64_t dt = now_locked() - s.cyc_base_ns;
  return s.cyc_base + static_cast<uint64_t>((static_cast<unsigned __int128>(dt) * s.clock_hz) / 1000000000u);
}

// Fires every event due at or before `until` (virtual time), moving time along.
void advance_to_locked(CoreLock& lk, uint64_t until) {
  // Time is set to each event's due time before its callback runs, so the callback reads the
  // moment it was scheduled for. The lock is released meanwhile because callbacks take it
  // themselves, and begin() is read afresh each round since they may add or cancel events.
  State& s = st();
  while (!s.events.empty() && s.events.begin()->first <= until) {
    auto it = s.events.begin();
    if (it->first > s.vtime_ns) s.vtime_ns = it->first;
    std::function<void()> fn = std::move(it->second.fn);
    s.events.erase(it);
    lk.unlock();
    {
      HostScope host;  // models run on the CPU holder's thread in virtual time
      fn();
    }
    lk.lock();
  }
  // A callback may itself have moved time past `until`; time never goes backwards.
  if (until > s.vtime_ns) s.vtime_ns = until;
}

// The due time is absolute. The timer thread is woken because the new event may be due before the
// one it sleeps for.
uint64_t schedule_locked(uint64_t due_ns, std::function<void()> fn) {
  State& s = st();
  uint64_t id = s.next_event_id++;
  s.events.emplace(due_ns, Event{id, std::move(fn)});
  g_timer_cv.notify_all();
  return id;
}

// An id that has already fired is no longer in the map, and cancelling it does nothing.
void cancel_locked(uint64_t id) {
  State& s = st();
  for (auto it = s.events.begin(); it != s.events.end(); ++it) {
    if (it->second.id == id) {
      s.events.erase(it);
      return;
    }
  }
}

// Real-time counterpart of advance_to_locked(): sleeps until the first event is due and runs it on
// this thread. It ends when it wakes and finds that a reset has raised the generation.
void timer_thread(uint64_t generation) {
  CoreLock lk;
  while (g_generation == generation) {
    State& s = st();
    if (s.events.empty()) {
      g_timer_cv.wait(lk);
      continue;
    }
    uint64_t due = s.events.begin()->first;
    uint64_t now = now_locked();
    if (due > now) {
      // Loops after the sleep instead of firing at once, since an earlier event may have been
      // added or this one cancelled.
      g_timer_cv.wait_for(lk, std::chrono::nanoseconds(due - now));
      continue;
    }
    auto it = s.events.begin();
    std::function<void()> fn = std::move(it->second.fn);
    s.events.erase(it);
    lk.unlock();
    {
      HostScope host;  // models run on the CPU holder's thread in virtual time
      fn();
    }
    lk.lock();
  }
}

// The cycle counter runs while trace is enabled (DEMCR) and CYCCNTENA is set.
void update_cycle_counter_locked() {
  State& s = st();
  bool run = (s.demcr & COREDEBUG_DEMCR_TRCENA) && (s.dwt_ctrl & DWT_CTRL_CYCCNTENA);
  if (run == s.cyc_running) return;
  // The order matters: cycles_locked() needs the old running flag and the old base time, so the
  // count is folded into `cyc_base` first. A stopped counter then keeps that value, and a
  // restarted one goes on from it.
  s.cyc_base = cycles_locked();
  s.cyc_base_ns = now_locked();
  s.cyc_running = run;
  s.frozen_reads = 0;
}

// ---- SysTick ----

uint64_t systick_period_ns() {
  State& s = st();
  // The counter runs from LOAD down to 0, hence the +1: LOAD 179999 at 180 MHz is 1,000,000 ns.
  // The minimum of 1 avoids a division by zero where the period is a divisor.
  return std::max<uint64_t>(1, (static_cast<uint64_t>(s.systick_load) + 1) * 1000000000ull / s.clock_hz);
}

void systick_arm_locked();

// Event callback at the end of a SysTick period. It is called without the lock, and it schedules
// its own successor for as long as the timer is enabled.
void systick_expired() {
  CoreLock lk;
  State& s = st();
  // This event has already left the map, so its id is forgotten before the re-arm would try to
  // cancel it.
  s.systick_event = 0;
  if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return;
  s.systick_countflag = true;
  if (s.systick_ctrl & SYSTICK_CTRL_TICKINT) {
    // One pending flag can hold one tick, so further expiries are counted. In real time this
    // happens when the host runs the firmware late.
    if (s.pending[CORE_EXC_SYSTICK]) {
      ++s.systick_owed;
    } else {
      s.pending[CORE_EXC_SYSTICK] = true;
    }
    g_wfi_cv.notify_all();
  }
  // Moves by exactly one period instead of restarting from now, so a late callback does not make
  // the tick drift.
  s.systick_period_start_ns += systick_period_ns();
  systick_arm_locked();
}

// Replaces the scheduled expiry by one computed from the current period start, LOAD and clock.
// Callers that want a new period set its start first.
void systick_arm_locked() {
  State& s = st();
  if (s.systick_event) cancel_locked(s.systick_event);
  s.systick_event = 0;
  if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return;
  s.systick_event = schedule_locked(s.systick_period_start_ns + systick_period_ns(), systick_expired);
}

// Asks Linux whether a debugger is attached: TracerPid is 0 when no process traces this one.
bool traced() {
  HostScope host;
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool result = false;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      result = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(f);
  return result;
}

// ---- the system control space as a register block ----

class SystemControlSpace final : public RegisterBlock {
 public:
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, uint32_t value, unsigned width) override;
};

// Offset 0 is the control register and offset 4 the cycle counter; other offsets read as 0 and
// ignore writes.
class DwtBlock final : public RegisterBlock {
 public:
  uint32_t read(uint32_t offset, unsigned) override {
    CoreLock lk;
    State& s = st();
    if (offset == 0) return s.dwt_ctrl;
    if (offset == 4) {
      // A spin on a counter that does not run would never end: say so.
      if (!s.cyc_running && ++s.frozen_reads > 1000000) {
        fatal("the cycle counter is polled but was never enabled (DEMCR.TRCENA, DWT_CTRL.CYCCNTENA)");
      }
      return static_cast<uint32_t>(cycles_locked());
    }
    return 0;
  }
  void write(uint32_t offset, uint32_t value, unsigned) override {
    CoreLock lk;
    State& s = st();
    if (offset == 0) {
      s.dwt_ctrl = value;
      update_cycle_counter_locked();
    }
    if (offset == 4) {
      // Counting goes on from the written value, with now as its new reference time.
      s.cyc_base = value;
      s.cyc_base_ns = now_locked();
    }
  }
};

SystemControlSpace g_scs;
DwtBlock g_dwt;

// Gathers one priority byte per exception, lowest exception in the low byte, so byte, halfword and
// word accesses share this code. Exceptions past the table read as 0.
uint32_t field_read(const std::array<uint8_t, kExceptions>& prio, unsigned first, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned e = first + i;
    if (e < kExceptions) v |= static_cast<uint32_t>(prio[e]) << (8 * i);
  }
  return v;
}

void field_write(std::array<uint8_t, kExceptions>& prio, unsigned first, uint32_t value, unsigned width) {
  // The mask is 0xFC: only the implemented top six bits are stored, so writing 0xFF reads back as
  // 0xFC.
  constexpr uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - __NVIC_PRIO_BITS));
  for (unsigned i = 0; i < width; ++i) {
    unsigned e = first + i;
    if (e < kExceptions) prio[e] = static_cast<uint8_t>((value >> (8 * i)) & mask);
  }
}

uint32_t SystemControlSpace::read(uint32_t offset, unsigned width) {
  CoreLock lk;
  State& s = st();
  uint32_t a = SCS_BASE + offset;
  if (a >= NVIC_ISER(0) && a < NVIC_ISER(0) + 0x80 * 3) {
    // The banks lie 0x80 apart, so the low seven address bits select the word. IRQ 37 is bit 5 of
    // word 1, which is exception 16 + 32 + 5 = 53.
    unsigned word = (a & 0x7F) / 4;
    uint32_t bank = (a - NVIC_ISER(0)) / 0x80;
    uint32_t v = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      unsigned e = 16 + word * 32 + bit;
      if (e >= kExceptions) break;
      bool b = bank == 0 || bank == 1 ? s.enabled[e] : s.pending[e];
      if (b) v |= 1u << bit;
    }
    return v;
  }
  if (a >= NVIC_IABR(0) && a < NVIC_IABR(0) + 0x20) {
    unsigned word = (a - NVIC_IABR(0)) / 4;
    uint32_t v = 0;
    for (unsigned e : s.active) {
      if (e >= 16 && (e - 16) / 32 == word) v |= 1u << ((e - 16) % 32);
    }
    return v;
  }
  if (a >= NVIC_IPR_BYTE(0) && a < NVIC_IPR_BYTE(CORE_IRQ_COUNT)) {
    return field_read(s.priority, 16 + (a - NVIC_IPR_BYTE(0)), width);
  }
  // The twelve bytes from SHPR1 on belong to exceptions 4 to 15, so the SysTick priority is byte
  // 11.
  if (a >= SCB_SHPR1 && a < SCB_SHPR1 + 12) return field_read(s.priority, 4 + (a - SCB_SHPR1), width);
  switch (a) {
    case SYSTICK_CTRL: {
      uint32_t v = s.systick_ctrl | (s.systick_countflag ? SYSTICK_CTRL_COUNTFLAG : 0);
      // Reading the control register clears COUNTFLAG, so each expiry is reported to one read.
      s.systick_countflag = false;
      return v;
    }
    case SYSTICK_LOAD: return s.systick_load;
    case SYSTICK_VAL: {
      if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return 0;
      uint64_t period = systick_period_ns();
      // The value is derived from time, not counted. With LOAD 179999 at 180 MHz, 250 us into a
      // period is 45000 cycles, so 134999 is read.
      uint64_t into = (now_locked() - s.systick_period_start_ns) % period;
      uint64_t cycles = into * s.clock_hz / 1000000000u;
      return s.systick_load - static_cast<uint32_t>(std::min<uint64_t>(cycles, s.systick_load));
    }
    case SYSTICK_CALIB: return 0x40000000u;
    case SCB_CPUID: return 0x410FC241u;
    case SCB_ICSR: {
      uint32_t v = s.ipsr & SCB_ICSR_VECTACTIVE_Msk;
      if (s.pending[CORE_EXC_PENDSV]) v |= SCB_ICSR_PENDSVSET;
      if (s.pending[CORE_EXC_SYSTICK]) v |= SCB_ICSR_PENDSTSET;
      return v;
    }
    case SCB_VTOR: return s.vtor;
    case SCB_AIRCR: return s.aircr;
    case SCB_SCR: return s.scr;
    case SCB_CCR: return s.ccr;
    case SCB_SHCSR: return s.shcsr;
    case SCB_CFSR: return s.cfsr;
    case SCB_HFSR: return s.hfsr;
    case SCB_MMFAR: return s.mmfar;
    case SCB_BFAR: return s.bfar;
    case SCB_CPACR: return s.cpacr;
    case COREDEBUG_DHCSR: return traced() ? COREDEBUG_DHCSR_C_DEBUGEN : 0;
    case COREDEBUG_DEMCR: return s.demcr;
    default: return 0;
  }
}

void SystemControlSpace::write(uint32_t offset, uint32_t value, unsigned width) {
  CoreLock lk;
  State& s = st();
  uint32_t a = SCS_BASE + offset;
  if (a >= NVIC_ISER(0) && a < NVIC_ISER(0) + 0x80 * 4) {
    unsigned word = (a & 0x7F) / 4;
    uint32_t bank = (a - NVIC_ISER(0)) / 0x80;
    for (unsigned bit = 0; bit < 32; ++bit) {
      // Zero bits leave their lines alone, so a driver can write one line's bit without reading
      // the register first.
      if (!(value & (1u << bit))) continue;
      unsigned e = 16 + word * 32 + bit;
      if (e >= kExceptions) break;
      switch (bank) {
        case 0: s.enabled[e] = true; break;
        case 1: s.enabled[e] = false; break;
        case 2: s.pending[e] = true; break;
        case 3: s.pending[e] = false; break;
      }
    }
    // An enable or a pend may have made an exception deliverable, so a waiting CPU holder must
    // look again.
    g_wfi_cv.notify_all();
    return;
  }
  if (a >= NVIC_IPR_BYTE(0) && a < NVIC_IPR_BYTE(CORE_IRQ_COUNT)) {
    field_write(s.priority, 16 + (a - NVIC_IPR_BYTE(0)), value, width);
    return;
  }
  if (a >= SCB_SHPR1 && a < SCB_SHPR1 + 12) {
    field_write(s.priority, 4 + (a - SCB_SHPR1), value, width);
    return;
  }
  switch (a) {
    case SYSTICK_CTRL:
      // The period starts only on the change from off to on; rewriting the control register of a
      // running timer keeps its phase.
      if ((value & SYSTICK_CTRL_ENABLE) && !(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) {
        s.systick_period_start_ns = now_locked();
      }
      s.systick_ctrl = value & (SYSTICK_CTRL_ENABLE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_CLKSOURCE);
      systick_arm_locked();
      return;
    case SYSTICK_LOAD:
      s.systick_load = value & 0x00FFFFFFu;
      systick_arm_locked();
      return;
    // The written value does not matter: any write clears COUNTFLAG and starts a full period.
    case SYSTICK_VAL:
      s.systick_countflag = false;
      s.systick_period_start_ns = now_locked();
      systick_arm_locked();
      return;
    case SCB_ICSR:
      // Only flags change here. The handler runs at the preemption point with which bus_write()
      // ends, after the lock has been released. If a set bit and its clear bit come together, the
      // clear wins.
      if (value & SCB_ICSR_PENDSVSET) s.pending[CORE_EXC_PENDSV] = true;
      if (value & SCB_ICSR_PENDSVCLR) s.pending[CORE_EXC_PENDSV] = false;
      if (value & SCB_ICSR_PENDSTSET) s.pending[CORE_EXC_SYSTICK] = true;
      if (value & SCB_ICSR_PENDSTCLR) s.pending[CORE_EXC_SYSTICK] = false;
      return;
    case SCB_VTOR: s.vtor = value; return;
    case SCB_AIRCR: s.aircr = 0xFA050000u | (value & 0x700u); return;
    case SCB_SCR: s.scr = value; return;
    case SCB_CCR: s.ccr = value; return;
    case SCB_SHCSR: s.shcsr = value; return;
    case SCB_CFSR: s.cfsr &= ~value; return;  // write one to clear
    case SCB_HFSR: s.hfsr &= ~value; return;
    case SCB_MMFAR: s.mmfar = value; return;
    case SCB_BFAR: s.bfar = value; return;
    case SCB_CPACR: s.cpacr = value; return;
    case COREDEBUG_DEMCR:
      s.demcr = value;
      update_cycle_counter_locked();
      return;
    case NVIC_STIR:
      // The low nine bits name a peripheral line; a line that does not exist is ignored.
      if (16 + (value & 0x1FF) < kExceptions) s.pending[16 + (value & 0x1FF)] = true;
      return;
    default: return;
  }
}

// ---- register map ----

std::mutex g_map_mtx;

// A null block means that no registers are mapped at the address.
struct Hit {
  RegisterBlock* block = nullptr;
  uint32_t offset = 0;
};

// Finds the last block that starts at or below the address and checks its size: 0xE000ED04 falls
// in the block at 0xE000E000, offset 0xD04. The map's lock is released on return, so a block must
// stay alive while it may still be accessed.
Hit lookup(uint32_t addr) {
  sim::HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  auto& m = st().regmap;
  auto it = m.upper_bound(addr);
  if (it == m.begin()) return {};
  --it;
  if (addr - it->first >= it->second.size) return {};
  return {it->second.block, addr - it->first};
}

// First code of a context's host thread. It sleeps until the CPU is handed to it; a context killed
// before its first turn is freed without ever running its entry.
void* thread_main(void* p) {
  auto* c = static_cast<Context*>(p);
  tl_self = c;
  char marker;
  c->stack_top = c->stack_low = reinterpret_cast<uintptr_t>(&marker);
  CoreLock lk;
  c->cv.wait(lk, [&] { return st().owner == c || c->killed; });
  if (c->killed) {
    tl_self = nullptr;
    lk.unlock();
    delete c;
    return nullptr;
  }
  // Pending exceptions come first, and the kernel may even choose another context before the entry
  // starts.
  settle(lk);
  lk.unlock();
  c->entry(c->arg);
  // An entry must not return: the CPU would have no next holder. A context ends through
  // context_exit_self() instead.
  fatal("context \"%s\" returned from its entry", c->name.c_str());
}

void access_point() {
  ensure_initialized();
  if (tl_self == nullptr && !st().initialized) return;
  point();
}

// Preemption points on both sides of the access: the first lets due events update the registers
// before they are read, the second takes what the access caused. The value is already in `v` by
// then, so a handler cannot change the result.
uint32_t bus_read(uint32_t addr, unsigned width) {
  access_point();
  Hit h = lookup(addr);
  if (!h.block) fatal("read of unmapped address 0x%08x", addr);
  uint32_t v;
  {
    HostScope host;  // the model's memory is the simulation's
    v = h.block->read(h.offset, width);
  }
  point();
  return v;
}

void bus_write(uint32_t addr, uint32_t value, unsigned width) {
  access_point();
  Hit h = lookup(addr);
  if (!h.block) fatal("write of 0x%x to unmapped address 0x%08x", value, addr);
  {
    HostScope host;
    h.block->write(h.offset, value, width);
  }
  // An interrupt pended or unmasked by this write is taken here, before the firmware's next
  // statement.
  point();
}

// Makes the calling thread the main context and the holder of the CPU. Called with the core's lock
// held, which also keeps a new timer thread waiting until the state is complete.
void init_state(const CoreConfig& config) {
  State* s = new State();
  s->initialized = true;
  s->config = config;
  s->clock_hz = config.core_clock_hz;
  s->t0 = Clock::now();
  s->regmap.emplace(SCS_BASE, MappedBlock{0x1000, &g_scs, "SCS"});
  s->regmap.emplace(DWT_CTRL, MappedBlock{0x1000, &g_dwt, "DWT"});
  auto* main = new Context();
  main->name = "main";
  main->is_main = true;
  s->main_context = main;
  s->owner = main;
  tl_self = main;
  g_state = s;
  ++g_generation;
  SystemCoreClock = config.core_clock_hz;
  if (config.time_mode == TimeMode::Real) {
    s->timer_thread_running = true;
    std::thread(timer_thread, g_generation.load()).detach();
  }
}

// Lazy start with the default configuration; the first thread to get here becomes the main
// context. A different configuration has to come from core_reset().
void ensure_initialized() {
  if (g_state == nullptr) {
    CoreLock lk;
    if (g_state == nullptr) init_state(CoreConfig());
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void core_reset(const CoreConfig& config) {
  CoreLock lk;
  // The previous state (if any) is abandoned: its contexts are parked for ever.
  init_state(config);
}

// The reference stays valid after a reset, because the old state is not freed, but it then shows
// the old configuration.
const CoreConfig& core_config() {
  ensure_initialized();
  return st().config;
}

// The thread starts at once but blocks in thread_main() until the CPU is given to it. It is
// detached, so nobody joins it, and it frees its Context itself.
Context* context_create(const char* name, void (*entry)(void*), void* arg) {
  ensure_initialized();
  HostScope host;
  auto* c = new Context();
  c->name = name ? name : "";
  c->entry = entry;
  c->arg = arg;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kHostStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, thread_main, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("cannot create a host thread for \"%s\": %s", c->name.c_str(), strerror(rc));
  // Linux limits a thread name to 15 characters and the NUL, so the name is cut here; the full one
  // stays in the context.
  char short_name[16];
  snprintf(short_name, sizeof short_name, "%s", c->name.c_str());
  pthread_setname_np(t, short_name);
  return c;
}

Context* context_self() { return tl_self; }

// Only records the choice. settle() acts on it once no exception is active, which is how a switch
// made in a handler takes effect on return.
void set_thread_context(Context* context) {
  ensure_initialized();
  CoreLock lk;
  st().thread_context = context;
}

// Returns once this context is chosen again and has got the CPU back. Called with an exception
// active, it only records the choice, as settle() does not hand over then.
void switch_to(Context* context) {
  ensure_initialized();
  CoreLock lk;
  check_holder("a context switch");
  st().thread_context = context;
  settle(lk);
}

// The victim's own thread does the freeing when it wakes, possibly right after this call, so the
// pointer must not be used again.
void context_kill(Context* context) {
  CoreLock lk;
  if (context == tl_self) fatal("a context cannot kill itself");
  context->killed = true;
  context->cv.notify_one();
}

void context_exit_self(Context* next) {
  CoreLock lk;
  check_holder("a context exit");
  State& s = st();
  s.thread_context = next;
  // Passes the CPU on like handoff() but does not wait for it to return; exit_killed() then
  // releases the lock and frees the calling context.
  s.owner = next;
  next->cv.notify_one();
  exit_killed(lk);
}

bool holds_cpu() { return g_state != nullptr && tl_self != nullptr && st().owner == tl_self; }

void point() {
  ensure_initialized();
  if (tl_self == nullptr) fatal("firmware code ran on a host thread that is not a simulated context");
  // Inside an AtomicScope virtual time does not move either; what becomes pending waits for the
  // point at the scope's end.
  if (tl_atomic_scope > 0) return;
  CoreLock lk;
  // Time moves before settle() so that an interrupt pended by an event that is now due is taken in
  // this same call.
  if (st().config.time_mode == TimeMode::Virtual) advance_to_locked(lk, st().vtime_ns + kAccessCostNs);
  check_holder("firmware code ran");
  char marker;
  // The host stack grows downwards, so the lowest address seen marks the deepest use.
  auto sp = reinterpret_cast<uintptr_t>(&marker);
  if (sp < tl_self->stack_low) tl_self->stack_low = sp;
  settle(lk);
}

size_t context_stack_used(Context* context) {
  CoreLock lk;
  return context->stack_top - context->stack_low;
}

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

// Callable from a model's thread: it sets the flag and wakes an idle CPU holder, and the handler
// runs later on the holder's thread.
void pend(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  if (exception >= kExceptions) fatal("exception %u out of range", exception);
  st().pending[exception] = true;
  g_wfi_cv.notify_all();
}

void unpend(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  if (exception < kExceptions) st().pending[exception] = false;
}

bool is_pending(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions && st().pending[exception];
}

void set_enabled(unsigned exception, bool enabled) {
  ensure_initialized();
  CoreLock lk;
  if (exception < kExceptions) st().enabled[exception] = enabled;
  g_wfi_cv.notify_all();
}

bool is_enabled(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions && exception_enabled(exception);
}

void set_priority(unsigned exception, uint8_t priority) {
  ensure_initialized();
  CoreLock lk;
  // Takes the plain 6-bit priority and stores the register form: 10 becomes 0x28, and
  // get_priority() shifts it back.
  if (exception < kExceptions) st().priority[exception] = static_cast<uint8_t>((priority & 0x3F) << 2);
}

uint8_t get_priority(unsigned exception) {
  ensure_initialized();
  CoreLock lk;
  return exception < kExceptions ? static_cast<uint8_t>(st().priority[exception] >> 2) : 0;
}

uint32_t ipsr() {
  ensure_initialized();
  CoreLock lk;
  return st().ipsr;
}

namespace {
// CFSR joins three status fields: MemManage in bits 0 to 7, BusFault in bits 8 to 15 and
// UsageFault from bit 16 up.
constexpr uint32_t kCfsrMmarValid = 1u << 7;
constexpr uint32_t kCfsrPreciseDataBusError = 1u << 9;
constexpr uint32_t kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrUndefinedInstruction = 1u << 16;
constexpr uint32_t kCfsrDivideByZero = 1u << 25;
constexpr uint32_t kHfsrForced = 1u << 30;
}  // namespace

// Takes a fault at once on the faulting thread, without the pending flags, since the code cannot
// go on before it is handled. If the handler returns, so does this call.
void raise_fault(unsigned exception, uint32_t cfsr, uint32_t address) {
  ensure_initialized();
  CoreLock lk;
  check_holder("a fault");
  State& s = st();
  uint32_t enable_bit = 0;
  switch (exception) {
    case CORE_EXC_HARDFAULT: break;
    case CORE_EXC_MEMMANAGE: enable_bit = SCB_SHCSR_MEMFAULTENA; break;
    case CORE_EXC_BUSFAULT: enable_bit = SCB_SHCSR_BUSFAULTENA; break;
    case CORE_EXC_USAGEFAULT: enable_bit = SCB_SHCSR_USGFAULTENA; break;
    default: lk.unlock(); fatal("exception %u is not a fault", exception);
  }
  // Recorded before the escalation, so a HardFault handler still finds the original cause and
  // address.
  s.cfsr |= cfsr;
  if (exception == CORE_EXC_MEMMANAGE && (cfsr & kCfsrMmarValid)) s.mmfar = address;
  if (exception == CORE_EXC_BUSFAULT && (cfsr & kCfsrBfarValid)) s.bfar = address;
  unsigned e = exception;
  // A fault that is disabled, or not urgent enough to preempt, becomes a HardFault. With PRIMASK
  // set the level is 0, so even a priority 0 BusFault escalates, while HardFault at -1 can still
  // run.
  if (e != CORE_EXC_HARDFAULT &&
      (!(s.shcsr & enable_bit) || exception_priority(e) >= execution_priority())) {
    e = CORE_EXC_HARDFAULT;
    s.hfsr |= kHfsrForced;
  }
  if (e == CORE_EXC_HARDFAULT && exception_priority(e) >= execution_priority()) {
    lk.unlock();
    fatal("lockup: a fault (exception %u) while HardFault or NMI runs", exception);
  }
  Handler h = s.vectors[e];
  if (h == nullptr) {
    lk.unlock();
    fatal("fault exception %u taken with no handler installed", e);
  }
  uint32_t saved_ipsr = s.ipsr;
  s.active.push_back(e);
  s.ipsr = e;
  lk.unlock();
  h();
  lk.lock();
  s.active.pop_back();
  s.ipsr = saved_ipsr;
}

void raise_fault_for_signal(int signo, uintptr_t address) {
  switch (signo) {
    case SIGSEGV:
    case SIGBUS: {
      // A host address above 32 bits does not fit BFAR, so it is reported without the valid bit.
      bool valid = address <= 0xFFFFFFFFu;
      raise_fault(CORE_EXC_BUSFAULT, kCfsrPreciseDataBusError | (valid ? kCfsrBfarValid : 0u),
                  valid ? static_cast<uint32_t>(address) : 0u);
      return;
    }
    case SIGILL: raise_fault(CORE_EXC_USAGEFAULT, kCfsrUndefinedInstruction, 0); return;
    case SIGFPE: raise_fault(CORE_EXC_USAGEFAULT, kCfsrDivideByZero, 0); return;
    default: raise_fault(CORE_EXC_HARDFAULT, 0, 0); return;
  }
}

// Sleeps until an exception can really be delivered; one that is pending but masked does not end
// the wait. In virtual time it jumps from event to event, in real time it waits to be notified.
void idle_wait(uint32_t idle_ticks, void (*step)(uint32_t)) {
  ensure_initialized();
  CoreLock lk;
  check_holder("WFI");
  State& s = st();
  while (next_deliverable() == 0) {
    if (s.config.time_mode == TimeMode::Virtual) {
      uint64_t other = UINT64_MAX;
      // Events are sorted by due time, so the first one that is not the SysTick expiry is the
      // earliest other event.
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
        // The last tick is not skipped but left to arrive as a real interrupt: with idle_ticks 10
        // and no other event, 9 are skipped and the tenth wakes the kernel.
        uint64_t skip = idle_ticks == UINT32_MAX ? UINT64_MAX : idle_ticks - 1;
        // Does not skip past another event: if it is due 3.5 periods after the next tick, 3 ticks
        // are skipped and the fourth comes before it.
        if (other != UINT64_MAX) skip = std::min<uint64_t>(skip, other > next_tick ? (other - next_tick) / period : 0);
        if (skip == UINT64_MAX) {
          // Nothing is timed: only an outside event can wake a task.
          if (s.config.stall_timeout_ms == 0) {
            g_wfi_cv.wait(lk);
          } else if (g_wfi_cv.wait_for(lk, std::chrono::milliseconds(s.config.stall_timeout_ms)) ==
                         std::cv_status::timeout &&
                     next_deliverable() == 0) {
            lk.unlock();
            fatal("stalled: every task waits and nothing is scheduled to wake one");
          }
          continue;
        }
        if (skip > 0) {
          s.systick_count.fetch_add(skip, std::memory_order_relaxed);
          // `step` runs with the core's lock held, and the lock is not recursive, so it must not
          // call a function that takes it.
          step(static_cast<uint32_t>(skip));
          idle_ticks -= static_cast<uint32_t>(skip);
          // Moves the period start past the skipped ticks and re-arms. Virtual time itself catches
          // up when the next event is fired below.
          s.systick_period_start_ns += skip * period;
          systick_arm_locked();
        }
      }
      // Jumps straight to the next event, then tests again whether it made an exception
      // deliverable.
      if (!s.events.empty()) {
        advance_to_locked(lk, s.events.begin()->first);
        continue;
      }
      // With no events left only another host thread can help. A timeout of 0 waits for it without
      // limit; otherwise a silent wait ends as a stall.
      if (s.config.stall_timeout_ms == 0) {
        g_wfi_cv.wait(lk);
      } else if (g_wfi_cv.wait_for(lk, std::chrono::milliseconds(s.config.stall_timeout_ms)) ==
                     std::cv_status::timeout &&
                 next_deliverable() == 0 && s.events.empty()) {
        lk.unlock();
        fatal("stalled: every task waits and nothing is scheduled to wake one");
      }
    } else {
      g_wfi_cv.wait(lk);
    }
  }
  settle(lk);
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
  // Cycles so far are counted at the old rate and stored before the rate changes, so the counter
  // does not jump.
  s.cyc_base = cycles_locked();
  s.cyc_base_ns = now_locked();
  // A clock of 0 would divide by zero in the SysTick period.
  s.clock_hz = hz ? hz : 1;
  systick_arm_locked();
}

uint32_t cycle_counter() {
  ensure_initialized();
  CoreLock lk;
  return static_cast<uint32_t>(cycles_locked());
}

// Fires the events on the way but takes no exceptions; what they pend waits for the next
// preemption point. In real time it does nothing.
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
  // An idle holder may be waiting without any event, so it must wake and find the new one.
  g_wfi_cv.notify_all();
  return id;
}

void cancel_event(uint64_t id) {
  ensure_initialized();
  CoreLock lk;
  cancel_locked(id);
}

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

// Takes no lock, so it can be called with the core's lock held. _exit() runs no destructors or
// exit handlers while other threads still use the state, which is why the streams are flushed by
// hand.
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

void map_registers(uint32_t base, uint32_t size, RegisterBlock* block, const char* name) {
  ensure_initialized();
  HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  auto& m = st().regmap;
  // Existing blocks do not overlap, so checking the two neighbours is enough. Blocks may touch:
  // one of size 0x400 at 0x40000000 allows the next at 0x40000400.
  auto next = m.lower_bound(base);
  if (next != m.end() && next->first < base + size) fatal("register block %s overlaps %s", name, next->second.name.c_str());
  if (next != m.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) fatal("register block %s overlaps %s", name, prev->second.name.c_str());
  }
  m.emplace(base, MappedBlock{size, block, name ? name : ""});
}

void unmap_registers(uint32_t base) {
  ensure_initialized();
  sim::HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  st().regmap.erase(base);
}

AtomicScope::AtomicScope() { ++tl_atomic_scope; }
AtomicScope::~AtomicScope() {
  // Only the outermost scope ends in a preemption point. A thread without the CPU skips it, since
  // point() would stop the simulation there.
  if (--tl_atomic_scope == 0 && tl_self != nullptr && holds_cpu()) point();
}

HostScope::HostScope() { ++tl_host_scope; }
HostScope::~HostScope() { --tl_host_scope; }

// The scope depth is tested first, so inside simulation code the answer comes without looking at
// the core's state.
bool allocation_is_firmware() { return tl_host_scope == 0 && holds_cpu(); }

void set_register_file(const uint32_t (&r)[13]) {
  ensure_initialized();
  CoreLock lk;
  memcpy(st().registers, r, sizeof r);
}

void get_register_file(uint32_t (&r)[13]) {
  ensure_initialized();
  CoreLock lk;
  memcpy(r, st().registers, sizeof r);
}

// The halt: interrupts disabled and waiting for an interrupt that is never taken.
[[noreturn]] static void halt_core() {
  std::vector<std::function<void()>> flush;
  HaltPolicy policy;
  int code;
  {
    CoreLock lk;
    State& s = st();
    // From here on next_deliverable() returns 0, so the flush callbacks cannot be interrupted by
    // firmware handlers.
    s.halted = true;
    // Copied so that the callbacks run after the lock is released and may call the core
    // themselves.
    flush = s.halt_flush;
    policy = s.config.halt_policy;
    code = s.config.halt_exit_code;
  }
  for (auto& f : flush) f();
  flush_host_streams();
  if (policy == HaltPolicy::Exit) _exit(code);
  CoreLock lk;
  // The thread keeps the CPU while it sleeps, so no other context runs again; a notification only
  // starts the next wait.
  for (;;) g_wfi_cv.wait(lk);
}

}  // namespace sim

// ---- the firmware-facing primitives ----

using namespace sim;

extern "C" {

uint32_t hw_read32(uint32_t addr) { return bus_read(addr, 4); }
uint16_t hw_read16(uint32_t addr) { return static_cast<uint16_t>(bus_read(addr, 2)); }
uint8_t hw_read8(uint32_t addr) { return static_cast<uint8_t>(bus_read(addr, 1)); }
void hw_write32(uint32_t addr, uint32_t value) { bus_write(addr, value, 4); }
void hw_write16(uint32_t addr, uint16_t value) { bus_write(addr, value, 2); }
void hw_write8(uint32_t addr, uint8_t value) { bus_write(addr, value, 1); }

uint32_t hw_dma_addr(const volatile void* pointer) {
  auto v = reinterpret_cast<uintptr_t>(pointer);
  if (v > 0xFFFFFFFFu) fatal("pointer %p has no 32-bit bus address", const_cast<void*>(pointer));
  return static_cast<uint32_t>(v);
}

uint32_t __get_IPSR(void) { return sim::ipsr(); }

uint32_t __get_PRIMASK(void) {
  ensure_initialized();
  CoreLock lk;
  return st().primask ? 1u : 0u;
}

void __disable_irq(void) {
  ensure_initialized();
  CoreLock lk;
  st().primask = true;
}

void __enable_irq(void) {
  ensure_initialized();
  {
    CoreLock lk;
    st().primask = false;
  }
  // The lock has to be released first, because point() takes it again. Interrupts held back by
  // PRIMASK are taken here.
  if (tl_self) point();
}

uint32_t __get_BASEPRI(void) {
  ensure_initialized();
  CoreLock lk;
  return st().basepri;
}

void __set_BASEPRI(uint32_t value) {
  ensure_initialized();
  bool lowered;
  {
    CoreLock lk;
    uint8_t v = static_cast<uint8_t>(value & (0xFFu << (8 - __NVIC_PRIO_BITS)));
    // Masking loosens when the value becomes 0 or a nonzero value grows, as a larger number masks
    // fewer levels. From 0x14 to 0x28 is a preemption point; from 0 to 0x14 is not.
    lowered = v == 0 || (st().basepri != 0 && v > st().basepri);
    st().basepri = v;
  }
  if (lowered && tl_self) point();
}

void __ISB(void) {
  // A barrier serves as a preemption point, so an interrupt pended just before it is taken before
  // the next statement.
  if (tl_self) point();
}
void __DSB(void) {
  if (tl_self) point();
}
void __DMB(void) {}
void __NOP(void) {}

void __WFI(void) {
  ensure_initialized();
  bool masked;
  {
    CoreLock lk;
    masked = st().primask;
  }
  // WFI with PRIMASK set is treated as the firmware's halt, and this call does not return.
  if (masked) halt_core();
  idle_wait();
}

void sim_core_breakpoint(uint32_t) {
  // Without a debugger SIGTRAP would by default end the process, so the breakpoint is then
  // ignored.
  if (traced()) raise(SIGTRAP);
}

void sim_core_get_registers(uint32_t out[13]) {
  uint32_t r[13];
  sim::get_register_file(r);
  memcpy(out, r, sizeof r);
}

}  // extern "C"
