// The simulated Cortex-M4F core, as the stand-ins in platform/ see it.
//
// One CPU is handed between host threads: only the thread that holds it runs
// firmware code. Interrupts are taken on the holder's thread at preemption
// points (every kernel call, every register access, the end of a critical
// section, a PendSV request). Peripheral models run on their own host threads
// and only change model state, raise interrupt lines and wake the CPU.
//
// This is the seam between the stand-ins and the model: the kernel's port
// (its contexts, the preemption point, its vectors, the idle wait, the run-time
// counter) and the rules every stand-in follows (which heap an allocation
// belongs to, calls that must keep the CPU, a simulation error). The model's
// own interface, for the board process, the models and the tests, is
// sim/cortex_m.h beside the model. Firmware code uses hw.h and core_cm4.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim {

// ---- execution contexts (one per host thread that may run firmware code) ----
struct Context;

// Creates a host thread that waits until it is given the CPU, then runs entry(arg).
Context* context_create(const char* name, void (*entry)(void*), void* arg);
// The context of the calling host thread, or nullptr for a host thread that
// never runs firmware code.
Context* context_self();
// The context thread mode runs after the current exception returns (set by the
// kernel's context switch). Takes effect when the core returns to thread mode.
void set_thread_context(Context* context);
// Gives the CPU to `context` from thread mode and waits until it comes back.
void switch_to(Context* context);
// Ends a context that is not running: its host thread exits without running
// any more firmware code.
void context_kill(Context* context);
// Ends the calling context: gives the CPU to `next` and exits the host thread.
[[noreturn]] void context_exit_self(Context* next);
// Host stack bytes the context has used so far (deepest preemption point seen).
size_t context_stack_used(Context* context);

// ---- preemption and vectors ----
// A preemption point: takes every deliverable pending exception, then hands
// the CPU over when the kernel has chosen another context.
void point();
// Exception vectors (exception number -> handler).
using Handler = void (*)();
void set_vector(unsigned exception, Handler handler);
Handler get_vector(unsigned exception);

// ---- idle and the run-time counter ----
// Called by the idle task when there is nothing to do: waits until an
// interrupt is pending (virtual time jumps to the next scheduled event).
// In virtual time the kernel may say how many ticks nothing will wake up
// (UINT32_MAX: nothing is timed); the core then skips the SysTick interrupts
// in between and reports the skipped count through `step`, as a tickless
// idle does.
void idle_wait(uint32_t idle_ticks = 0, void (*step)(uint32_t skipped) = nullptr);

// The DWT cycle counter (runs once DEMCR.TRCENA and DWT_CTRL.CYCCNTENA are set).
uint32_t cycle_counter();

// ---- simulation errors ----
// Stops the simulation with a diagnostic: a simulation error, not a firmware crash.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- allocation rule ----
// Allocations made while firmware code holds the CPU belong to the firmware
// heap; simulation code that allocates on the CPU's behalf opens a HostScope.
class HostScope {
 public:
  HostScope();
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;
};
// True when an allocation by the calling thread belongs to the firmware heap.
bool allocation_is_firmware();
// An allocator of the host's heap, for containers that simulation code fills
// on the CPU's behalf.
template <typename T>
struct HostAllocator {
  using value_type = T;
  HostAllocator() = default;
  template <typename U>
  HostAllocator(const HostAllocator<U>&) {}
  T* allocate(size_t n) {
    HostScope host;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    HostScope host;
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const HostAllocator<U>&) const {
    return true;
  }
};

// Keeps the CPU with the calling context: preemption points inside the scope
// neither take interrupts nor switch tasks; the scope's end is a preemption
// point. For firmware calls made from inside host library code (the firmware
// heap behind malloc), where a switch could leave a host library lock held.
class AtomicScope {
 public:
  AtomicScope();
  ~AtomicScope();
  AtomicScope(const AtomicScope&) = delete;
  AtomicScope& operator=(const AtomicScope&) = delete;
};

}  // namespace sim
