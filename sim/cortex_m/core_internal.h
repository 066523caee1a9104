// The simulated core's state and the functions its source files share.
//
// One lock (the core lock) guards the state. The CPU hand-off, exceptions,
// the system control space, time, the register map, faults, the halt and
// the intrinsics each live in a file of their own; they meet here.
#pragma once

#include <pthread.h>

#include <atomic>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "sim/cortex_m.h"
#include "sim/race_detector.h"

namespace sim {

struct Context {
  std::string name;
  // Bumped, with the core lock held, whenever the context is handed the CPU
  // or killed; its host thread sleeps on it (a futex word) between turns.
  std::atomic<uint32_t> turns{0};
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
  bool killed = false;
  bool is_main = false;
  uintptr_t stack_top = 0;
  uintptr_t stack_low = 0;
  // The host thread that plays it (0 until it runs), and whether it is held
  // to one host CPU for its next turn (see handoff).
  pid_t tid = 0;
  bool placed = false;
};

namespace detail {

constexpr unsigned kExceptions = 16 + CORE_IRQ_COUNT;
constexpr int kThreadModePriority = 1 << 16;
constexpr size_t kHostStackBytes = 1u << 20;

using Clock = std::chrono::steady_clock;

struct Event {
  uint64_t id;
  std::function<void()> fn;
};

struct MappedBlock {
  uint32_t size;
  RegisterBlock* block;
  std::string name;
};

struct State {
  bool initialized = false;
  CoreConfig config;
  Context* owner = nullptr;
  Context* thread_context = nullptr;
  Context* main_context = nullptr;

  uint32_t ipsr = 0;
  bool primask = false;
  uint8_t basepri = 0;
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
  uint64_t systick_period_start_ns = 0;
  uint64_t systick_event = 0;
  bool systick_countflag = false;
  uint32_t systick_owed = 0;
  std::atomic<uint64_t> systick_count{0};  // SysTick interrupts taken or skipped

  // DWT
  uint32_t dwt_ctrl = 0x40000000u;
  uint32_t demcr = 0;
  uint64_t cyc_base = 0;  // counter value at cyc_base_ns (the frozen value while stopped)
  uint64_t cyc_base_ns = 0;
  bool cyc_running = false;
  uint32_t frozen_reads = 0;
  uint32_t clock_hz = 180000000u;

  // time: the clock (virtual time, or the chip's own time in real time; in
  // real time, while the clock follows the wall clock, the value last read)
  uint64_t vtime_ns = 0;
  Clock::time_point t0;
  std::multimap<uint64_t, Event> events;
  uint64_t next_event_id = 1;
  // Real time: the CPU waits in WFI and the clock follows the wall clock, at
  // most up to the next event; wall_lead_ns is the host's time that was never
  // caught up (the wall clock's lead over the clock once it has caught up).
  bool following = false;
  uint64_t wall_lead_ns = 0;

  // Virtual time: the chip's own time (what lag_mark measures the clock
  // against), preemption points and idle waits.
  std::atomic<uint64_t> chip_ns{0};
  std::atomic<bool> idle{false};
  uint64_t last_pend_ns = 0;
  uint64_t last_pend_due_ns = 0;  // when the chip would have pended it (at most last_pend_ns)
  uint64_t idle_clock_ns = 0;     // the clock when the CPU last went idle
  LagMark idle_mark;              // and the lag then
  std::vector<std::function<void()>> idle_hooks;

  bool halted = false;
  std::vector<std::function<void()>> halt_flush;
  uint32_t registers[13] = {};

  std::map<uint32_t, MappedBlock> regmap;
};

// The core lock is held for a few instructions at a time by many host
// threads: waiters spin briefly before they sleep, which saves a system call
// pair on most contended accesses.
class AdaptiveMutex {
 public:
  // Constant-initialised: usable from any static initialiser.
  constexpr AdaptiveMutex() = default;
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

 private:
  pthread_mutex_t m_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

extern AdaptiveMutex g_mtx;
extern std::condition_variable_any g_wfi_cv;  // the CPU holder waiting in WFI
// Set once by the first reset and replaced by later ones; read without the
// core lock by every entry point, so it is atomic.
extern std::atomic<State*> g_state;
extern std::atomic<uint64_t> g_generation;
extern __thread Context* tl_self;
// __thread, not thread_local: a plain TLS int needs no wrapper call (whose
// instrumented form the undefined-behaviour sanitizer misreads as a null load).
extern __thread int tl_host_scope;
extern __thread int tl_atomic_scope;
// While a timed event runs: its due time (0 otherwise).
extern __thread uint64_t tl_event_due_ns;
// Set by a model while it serves a read (poll_unchanged_until), taken by the
// read once the model has returned: 0 when there is nothing to skip.
extern __thread uint64_t tl_poll_due_ns;

// The simulation's own code on the calling thread, from the core's lock or a
// HostScope on: what it allocates is host memory (see allocation_is_firmware),
// and the race detector sees it as the simulation's (sim/race_detector.h).
SIM_RACE_SWITCHES inline void enter_host_scope() {
  if (tl_host_scope++ == 0) race::enter_simulation();
}
SIM_RACE_SWITCHES inline void leave_host_scope() {
  if (--tl_host_scope == 0) race::leave_simulation();
}

// The core's lock.
class CoreLock {
 public:
  CoreLock() { lock(); }
  ~CoreLock() {
    if (owned_) unlock();
  }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
  // Under the race detector the simulation's identity takes and gives the
  // mutex (sim/race_detector.h).
  SIM_RACE_SWITCHES void lock() {
#if SIM_RACE_DETECTOR
    enter_host_scope();
    g_mtx.lock();
#else
    g_mtx.lock();
    enter_host_scope();
#endif
    owned_ = true;
  }
  SIM_RACE_SWITCHES void unlock() {
    owned_ = false;
#if SIM_RACE_DETECTOR
    g_mtx.unlock();
    leave_host_scope();
#else
    leave_host_scope();
    g_mtx.unlock();
#endif
  }

 private:
  bool owned_ = false;
};

// What a wait on g_wfi_cv is given: the CoreLock, or under the race detector
// the core's mutex itself, so that the wait stays in the simulation's own
// code (a CoreLock's unlock and lock switch identities).
#if SIM_RACE_DETECTOR
inline AdaptiveMutex& wfi_lock(CoreLock&) { return g_mtx; }
#else
inline CoreLock& wfi_lock(CoreLock& lk) { return lk; }
#endif

// The polling loop's reads until due_ns, at once (the core's lock held).
void skip_poll_locked(CoreLock& lk, uint64_t due_ns);

inline State& st() { return *g_state.load(std::memory_order_acquire); }

// ---- the CPU hand-off (cpu.cpp) ----
void ensure_initialized();
[[noreturn]] void exit_killed(CoreLock& lk);
// Gives the CPU to `to` and waits until it comes back to the calling context.
void handoff(CoreLock& lk, Context* to);
// After exceptions: thread mode runs the context the kernel chose.
void settle(CoreLock& lk);
void check_holder(const char* what);
void flush_host_streams();

// ---- exceptions (exceptions.cpp) ----
int exception_priority(unsigned e);
bool exception_enabled(unsigned e);
int execution_priority();
// Notes a pend at the clock's now, which the chip would have seen at due_ns
// (or now, if that is earlier).
void note_pend_locked(uint64_t due_ns);
// The most urgent pending exception that may run now, or 0.
unsigned next_deliverable();
void take_exceptions(CoreLock& lk);

// ---- time (time.cpp) ----
uint64_t now_locked();
// Real time, while the CPU waits: where the clock stands, not yet read.
uint64_t follow_locked();
// The wall clock since reset.
uint64_t wall_locked();
uint64_t cycles_locked();
// Fires every event due at or before `until` (virtual time), moving time along.
void advance_to_locked(CoreLock& lk, uint64_t until);
uint64_t schedule_locked(uint64_t due_ns, std::function<void()> fn);
void cancel_locked(uint64_t id);

// ---- the system control space (system_control.cpp) ----
void update_cycle_counter_locked();
uint64_t systick_period_ns();
void systick_arm_locked();
bool traced();
RegisterBlock& system_control_block();
RegisterBlock& dwt_block();
RegisterBlock& itm_block();

// ---- the register map (register_map.cpp) ----
extern std::mutex g_map_mtx;
uint32_t bus_read(uint32_t addr, unsigned width);
void bus_write(uint32_t addr, uint32_t value, unsigned width);

// ---- the halt (halt.cpp) ----
[[noreturn]] void halt_core();

}  // namespace detail
}  // namespace sim
