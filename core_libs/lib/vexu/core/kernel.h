// Thin layer over the kernel: scheduler state and lock, the tick, delays and
// the critical section that protects short updates from threads and interrupts.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// True in an exception handler. Otherwise false while the scheduler has not
// started; after that, true while interrupts are masked (PRIMASK). BASEPRI is
// not considered.
bool vexu_kernel_is_irq_or_masked(void);

// True while the scheduler is running (not suspended, not before the start).
bool vexu_kernel_is_running(void);

// Suspends the scheduler. Returns 0 when it was running (now suspended), 1 when
// it was already suspended (nothing changed), -1 before the scheduler starts.
// Threads only: crashes in an interrupt or with interrupts masked.
int32_t vexu_kernel_lock(void);

// Restores the state `lock` returned by vexu_kernel_lock: 0 resumes the
// scheduler (returns 0 when it then runs, else -1); 1 makes sure the scheduler
// is suspended (returns 1). Any other value, and any call before the scheduler
// starts, returns -1. Threads only.
int32_t vexu_kernel_restore_lock(int32_t lock);

// Ticks per second: 1000.
uint32_t vexu_kernel_get_tick_frequency(void);

// The kernel tick count (wraps at 2^32). Safe in interrupts.
uint32_t vexu_get_tick(void);

// 1 tick = 1 ms: returns its argument.
uint32_t vexu_ms_to_ticks(uint32_t milliseconds);

// Blocks the calling thread for `ticks`; 0 requests a context switch and
// returns. Crashes in an interrupt, with interrupts masked, or in the idle task.
void vexu_delay_tick(uint32_t ticks);

// Sleeps at least `milliseconds` from a thread (one tick more than asked, so
// the wait is never shorter); spin-waits where it cannot block (interrupt,
// masked, before the scheduler runs). 0 yields. Safe anywhere.
void vexu_delay_ms(uint32_t milliseconds);

// Spin-waits on the cycle counter. Never blocks; safe anywhere.
void vexu_delay_us(uint32_t microseconds);

// What __vexu_critical_enter did, so that the matching exit undoes exactly that.
typedef struct {
  uint32_t isrm;        // BASEPRI on entry (only when from_isr)
  bool from_isr;        // entered in an exception handler or with interrupts masked
  bool kernel_running;  // the scheduler was running on entry
} __VexuCriticalInfo;

// Enters a critical section: in an interrupt or with interrupts masked, raises
// BASEPRI to the kernel's system-call level (priorities 5-63 masked); in a
// running thread, the kernel's nesting critical section; before the scheduler
// starts, disables interrupts. A critical section in a thread must not block.
__VexuCriticalInfo __vexu_critical_enter(void);
void __vexu_critical_exit(__VexuCriticalInfo info);

VEXU_EXTERN_C_END

#ifdef __cplusplus
// Scoped critical section.
class VexuCriticalSection {
 public:
  VexuCriticalSection() : info_(__vexu_critical_enter()) {}
  ~VexuCriticalSection() { __vexu_critical_exit(info_); }
  VexuCriticalSection(const VexuCriticalSection&) = delete;
  VexuCriticalSection& operator=(const VexuCriticalSection&) = delete;

 private:
  __VexuCriticalInfo info_;
};
#endif
