// The race detector's identities of a task's thread (sim/race_detector.h):
// the firmware's (the thread's own, or an exception's while its handler
// runs) and the simulation's. Nothing here outside the detector's build.
#include "sim/race_detector.h"

#if SIM_RACE_DETECTOR

#include <sys/mman.h>
#include <cstdlib>
#include <ucontext.h>

#include "core_internal.h"

extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
void __tsan_set_fiber_name(void* fiber, const char* name);
}

namespace sim {
namespace race {
namespace {

constexpr unsigned kNoSync = 1;  // __tsan_switch_to_fiber_no_sync

#define SWITCH SIM_RACE_SWITCHES __attribute__((noinline))

// The simulation's identity of this thread, made on its first use.
__thread void* tl_sim = nullptr;
// The firmware identity the simulation's code was entered from.
__thread void* tl_firmware = nullptr;

// The mask's lock, and each exception's pend.
char mask_lock;
char pend_object[detail::kExceptions];

// A process that ends from the simulation's code ends on its identity, whose
// accesses are ignored: the detector would take that for an ignore left
// open. The thread that ends the process ends it first.
void end_ignores_at_exit() {
  if (tl_firmware != nullptr) __tsan_ignore_thread_end();
}

}  // namespace

SWITCH void enter_simulation() {
  if (detail::tl_self == nullptr || tl_firmware != nullptr) return;
  if (tl_sim == nullptr) {
    void* firmware = __tsan_get_current_fiber();
    tl_sim = __tsan_create_fiber(0);
    __tsan_set_fiber_name(tl_sim, "simulation");
    // The simulation's identity shares the task's host stack, where the
    // firmware's frames come and go under it: its own accesses are not
    // looked at (the models' races show on the host threads that run them).
    __tsan_switch_to_fiber(tl_sim, kNoSync);
    __tsan_ignore_thread_begin();
    __tsan_switch_to_fiber(firmware, kNoSync);
    static const int at_exit = atexit(end_ignores_at_exit);
    (void)at_exit;
  }
  tl_firmware = __tsan_get_current_fiber();
  // What the firmware has done is the simulation's to see.
  __tsan_switch_to_fiber(tl_sim, 0);
}

SWITCH void leave_simulation() {
  if (tl_firmware == nullptr) return;
  void* firmware = tl_firmware;
  tl_firmware = nullptr;
  // Nothing the simulation has seen (other tasks' work among it) passes back.
  __tsan_switch_to_fiber(firmware, kNoSync);
}

namespace {

// An exception's handler runs on a host stack of its own, as the chip runs
// it on the main stack: the task's stack under it is the task's alone.
constexpr size_t kExceptionStackBytes = 1u << 20;

struct Exception {
  void* fiber = nullptr;
  void* stack = nullptr;
};
Exception exceptions[detail::kExceptions];

struct Run {
  Handler handler;
  void* interrupted;
  ucontext_t back;
};
__thread Run* tl_run = nullptr;

SWITCH void run_handler() {
  Run* run = tl_run;
  run->handler();
  // Nothing passes back to the interrupted code, but the mask: the
  // handler held it.
  __tsan_release(&mask_lock);
  __tsan_switch_to_fiber(run->interrupted, kNoSync);
}

}  // namespace

SWITCH void run_exception(unsigned exception, Handler handler) {
  // Only the CPU's holder takes exceptions, and an exception is never taken
  // again while it is active: one handler at a time runs on each stack.
  Exception& e = exceptions[exception];
  if (e.fiber == nullptr) {
    e.fiber = __tsan_create_fiber(0);
    e.stack = mmap(nullptr, kExceptionStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (e.stack == MAP_FAILED) fatal("no host stack for exception %u", exception);
  }
  Run run{handler, __tsan_get_current_fiber(), {}};
  Run* outer = tl_run;
  tl_run = &run;
  ucontext_t handler_context;
  getcontext(&handler_context);
  handler_context.uc_stack.ss_sp = e.stack;
  handler_context.uc_stack.ss_size = kExceptionStackBytes;
  handler_context.uc_link = &run.back;
  makecontext(&handler_context, run_handler, 0);
  // The handler holds the mask and follows what the models did before they
  // pended it (not the core's own pends: the context switch, the call and
  // the tick, which the clock pends); it follows nothing else the
  // interrupted code did.
  __tsan_switch_to_fiber(e.fiber, kNoSync);
  if (exception != CORE_EXC_PENDSV && exception != CORE_EXC_SYSTICK && exception != CORE_EXC_SVCALL) {
    __tsan_acquire(&pend_object[exception]);
  }
  __tsan_acquire(&mask_lock);
  swapcontext(&run.back, &handler_context);
  tl_run = outer;
}

SWITCH void pended(unsigned exception) { __tsan_release(&pend_object[exception]); }

SWITCH void mask_changed(bool was, bool now) {
  if (!was && now) __tsan_acquire(&mask_lock);
  if (was && !now) __tsan_release(&mask_lock);
}

}  // namespace race
}  // namespace sim

#endif
