// The CPU hand-off: host threads as execution contexts, only the holder of
// the CPU runs firmware code, preemption points and the core's reset.
#include "core_internal.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
// The core clock the firmware believes in; the clock set-up of the SoC updates it.
__attribute__((weak)) uint32_t SystemCoreClock = 180000000u;
}

namespace sim {
namespace detail {

constinit AdaptiveMutex g_mtx;
std::condition_variable_any g_wfi_cv;
std::atomic<State*> g_state{nullptr};
std::atomic<uint64_t> g_generation{0};
__thread Context* tl_self = nullptr;
__thread int tl_host_scope = 0;
__thread int tl_atomic_scope = 0;
__thread uint64_t tl_event_due_ns = 0;
__thread uint64_t tl_poll_due_ns = 0;

namespace {

// Host threads whose context has ended wait here for the next context to
// run: a command's thread is made and ended for every shell command, and a
// host thread's creation and end cost far more than the hand-over.
constexpr size_t kPoolLimit = 16;
struct Pool {
  std::mutex mtx;
  std::condition_variable cv;
  std::vector<Context*> work;
  size_t idle = 0;
};
// Kept for the life of the process: its threads wait on it to the end, and a
// condition variable must not be destroyed under its waiters.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}
// Where a pooled thread's context ends (exit_killed): back in run_pooled.
__thread sigjmp_buf* tl_pool_exit = nullptr;

void run_context(Context* c);

// Runs a context on this host thread; returns when it has ended (its record
// is gone then).
void run_pooled(Context* c) {
  sigjmp_buf exit_point;
  tl_pool_exit = &exit_point;
  if (sigsetjmp(exit_point, 0) == 0) run_context(c);
  tl_pool_exit = nullptr;
}

void* pool_main(void* arg) {
  for (auto* c = static_cast<Context*>(arg);;) {
    run_pooled(c);
    race::leave_simulation();
    tl_self = nullptr;
    tl_host_scope = 0;
    tl_atomic_scope = 0;
    tl_event_due_ns = 0;
    Pool& p = pool();
    std::unique_lock lk(p.mtx);
    if (p.idle >= kPoolLimit) return nullptr;
    ++p.idle;
    p.cv.wait(lk, [&] { return !p.work.empty(); });
    --p.idle;
    c = p.work.back();
    p.work.pop_back();
  }
}

}  // namespace

[[noreturn]] void exit_killed(CoreLock& lk) {
  Context* self = tl_self;
  tl_self = nullptr;
  lk.unlock();
  race::leave_simulation();
  delete self;
  if (tl_pool_exit != nullptr) siglongjmp(*tl_pool_exit, 1);
  pthread_exit(nullptr);
}

namespace {

// The host CPUs the process may use, as it started.
const cpu_set_t& process_cpus() {
  static const cpu_set_t set = [] {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) CPU_ZERO(&all);
    return all;
  }();
  return set;
}

// Only one context runs at a time, and each turn of the CPU passes from one
// host thread to another. Woken on another host CPU, the next thread costs
// the host tens of microseconds a turn (the other CPU's wake-up); woken
// beside the thread that hands over, which then sleeps, it runs at once. So
// the next context is held to this host CPU for its turn, and lets go of it
// as soon as it runs: the host's scheduler still moves the running context
// wherever it likes, and the hand-overs follow it.
void place_beside_me(Context* to) {
  if (to->tid == 0 || CPU_COUNT(&process_cpus()) < 2) return;
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  to->placed = sched_setaffinity(to->tid, sizeof one, &one) == 0;
}

void let_go_of_place(Context* self) {
  if (!self->placed) return;
  self->placed = false;
  (void)sched_setaffinity(0, sizeof(cpu_set_t), &process_cpus());
}

// A turn's wake-up is a futex of its own per context, woken without the core
// lock: the woken thread, beside this one, runs at once and finds the lock
// free, instead of waking only to sleep on the lock the waker still holds.
// (A condition variable would take its own lock and the core's lock again.)
// Called with the core lock held, after the change the woken thread waits for.
std::atomic<uint32_t>* give_turn(Context* to) {
  to->turns.fetch_add(1, std::memory_order_release);
  return &to->turns;
}

// Outside the core lock. The word may belong to a context that has ended
// meanwhile: a wake-up of an address nobody waits on does nothing, and a
// spurious one is looked at again by its waiter.
void wake_turn(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Outside the core lock: returns at once when the word is no longer `seen`.
void sleep_on_turn(Context* self, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&self->turns), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

bool has_turn(Context* self) { return st().owner == self || self->killed; }

// Sleeps until the CPU is this context's or the context is killed; the core
// lock is held on entry and on return.
void await_turn(CoreLock& lk, Context* self) {
  while (!has_turn(self)) {
    const uint32_t seen = self->turns.load(std::memory_order_acquire);
    lk.unlock();
    sleep_on_turn(self, seen);
    lk.lock();
  }
}

}  // namespace

// Gives the CPU to `to` and waits until it comes back to the calling context.
void handoff(CoreLock& lk, Context* to) {
  Context* self = tl_self;
  State& s = st();
  s.owner = to;
  place_beside_me(to);
  std::atomic<uint32_t>* word = give_turn(to);
  const uint32_t seen = self->turns.load(std::memory_order_acquire);
  lk.unlock();
  wake_turn(word);
  sleep_on_turn(self, seen);
  lk.lock();
  await_turn(lk, self);
  if (self->killed) exit_killed(lk);
  let_go_of_place(self);
}

// After exceptions: thread mode runs the context the kernel chose.
void settle(CoreLock& lk) {
  for (;;) {
    take_exceptions(lk);
    State& s = st();
    if (s.ipsr != 0 || s.thread_context == nullptr || s.thread_context == tl_self) return;
    handoff(lk, s.thread_context);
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

namespace {

void run_context(Context* c) {
  tl_self = c;
  // Named by itself: naming another thread goes through a file in /proc.
  char short_name[16];
  snprintf(short_name, sizeof short_name, "%s", c->name.c_str());
  pthread_setname_np(pthread_self(), short_name);
  char marker;
  c->stack_top = c->stack_low = reinterpret_cast<uintptr_t>(&marker);
  CoreLock lk;
  c->tid = gettid();
  await_turn(lk, c);
  if (c->killed) exit_killed(lk);
  let_go_of_place(c);
  settle(lk);
  lk.unlock();
  c->entry(c->arg);
  fatal("context \"%s\" returned from its entry", c->name.c_str());
}

}  // namespace

void init_state(const CoreConfig& config) {
  State* s = new State();
  s->initialized = true;
  s->config = config;
  s->clock_hz = config.core_clock_hz;
  s->t0 = Clock::now();
  s->regmap.emplace(SCS_BASE, MappedBlock{0x1000, &system_control_block(), "SCS"});
  s->regmap.emplace(DWT_CTRL, MappedBlock{0x1000, &dwt_block(), "DWT"});
  s->regmap.emplace(ITM_BASE, MappedBlock{0x1000, &itm_block(), "ITM"});
  auto* main = new Context();
  main->name = "main";
  main->is_main = true;
  s->main_context = main;
  s->owner = main;
  tl_self = main;
  main->tid = gettid();
  g_state = s;
  ++g_generation;
  SystemCoreClock = config.core_clock_hz;
}

void ensure_initialized() {
  if (g_state == nullptr) {
    CoreLock lk;
    if (g_state == nullptr) init_state(CoreConfig());
  }
}

}  // namespace detail

using namespace detail;

void core_reset(const CoreConfig& config) {
  CoreLock lk;
  // The previous state (if any) is abandoned: its contexts are parked for ever.
  init_state(config);
}

Context* context_create(const char* name, void (*entry)(void*), void* arg) {
  ensure_initialized();
  HostScope host;
  auto* c = new Context();
  c->name = name ? name : "";
  c->entry = entry;
  c->arg = arg;
  {
    Pool& p = pool();
    std::lock_guard lk(p.mtx);
    if (p.idle > p.work.size()) {
      p.work.push_back(c);
      p.cv.notify_one();
      return c;
    }
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kHostStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, pool_main, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("cannot create a host thread for \"%s\": %s", c->name.c_str(), strerror(rc));
  return c;
}

Context* context_self() { return tl_self; }

void set_thread_context(Context* context) {
  ensure_initialized();
  CoreLock lk;
  st().thread_context = context;
}

void switch_to(Context* context) {
  ensure_initialized();
  CoreLock lk;
  check_holder("a context switch");
  st().thread_context = context;
  settle(lk);
}

void context_kill(Context* context) {
  CoreLock lk;
  if (context == tl_self) fatal("a context cannot kill itself");
  context->killed = true;
  wake_turn(give_turn(context));
}

void context_exit_self(Context* next) {
  CoreLock lk;
  check_holder("a context exit");
  State& s = st();
  s.thread_context = next;
  s.owner = next;
  wake_turn(give_turn(next));
  exit_killed(lk);
}

bool holds_cpu() { return g_state != nullptr && tl_self != nullptr && st().owner == tl_self; }

void point() {
  ensure_initialized();
  if (tl_self == nullptr) fatal("firmware code ran on a host thread that is not a simulated context");
  if (tl_atomic_scope > 0) return;
  CoreLock lk;
  // The access costs the chip its time, in both modes: what falls due meanwhile
  // happens now.
  advance_to_locked(lk, st().vtime_ns + kAccessCostNs);
  st().chip_ns.fetch_add(kAccessCostNs, std::memory_order_relaxed);
  check_holder("firmware code ran");
  char marker;
  auto sp = reinterpret_cast<uintptr_t>(&marker);
  // Under the race detector a handler runs on a host stack of its own.
  if (sp < tl_self->stack_low && (!SIM_RACE_DETECTOR || st().ipsr == 0)) tl_self->stack_low = sp;
  settle(lk);
}

size_t context_stack_used(Context* context) {
  CoreLock lk;
  return context->stack_top - context->stack_low;
}

AtomicScope::AtomicScope() { ++tl_atomic_scope; }
AtomicScope::~AtomicScope() {
  if (--tl_atomic_scope == 0 && tl_self != nullptr && holds_cpu()) point();
}

SIM_RACE_SWITCHES HostScope::HostScope() { enter_host_scope(); }
SIM_RACE_SWITCHES HostScope::~HostScope() { leave_host_scope(); }

bool allocation_is_firmware() { return tl_host_scope == 0 && holds_cpu(); }

}  // namespace sim
