// The core intrinsics the firmware calls: IPSR, PRIMASK, BASEPRI, barriers,
// WFI and the breakpoint.
#include "core_internal.h"

#include <signal.h>

using namespace sim;
using namespace sim::detail;

extern "C" {

uint32_t __get_IPSR(void) { return sim::ipsr(); }

uint32_t __get_PRIMASK(void) {
  ensure_initialized();
  CoreLock lk;
  return st().primask ? 1u : 0u;
}

namespace {
// Thread mode's PRIMASK or BASEPRI masks interrupts (the race detector's
// mask; a handler holds it anyway).
bool masked_locked() { return st().ipsr == 0 && (st().primask || st().basepri != 0); }
}  // namespace

void __disable_irq(void) {
  ensure_initialized();
  bool was;
  {
    CoreLock lk;
    // The old state is read under the same lock as the change, so mask_changed() is told of a real
    // transition.
    was = masked_locked();
    st().primask = true;
  }
  race::mask_changed(was, true);
}

void __enable_irq(void) {
  ensure_initialized();
  bool was, now;
  {
    CoreLock lk;
    was = masked_locked();
    st().primask = false;
    // BASEPRI alone can keep thread mode masked. With BASEPRI at 0x40, was and now are both true
    // and mask_changed() does nothing.
    now = masked_locked();
  }
  race::mask_changed(was, now);
  if (tl_self) point();
}

uint32_t __get_BASEPRI(void) {
  ensure_initialized();
  CoreLock lk;
  return st().basepri;
}

void __set_BASEPRI(uint32_t value) {
  ensure_initialized();
  bool lowered, was, now;
  {
    CoreLock lk;
    // Only the top __NVIC_PRIO_BITS bits are kept: with 4 bits, 0x5F becomes 0x50, and 0x0F
    // becomes 0, which masks nothing.
    uint8_t v = static_cast<uint8_t>(value & (0xFFu << (8 - __NVIC_PRIO_BITS)));
    // A larger number masks fewer levels and 0 masks none, so 0x40 to 0x60 lowers the mask, while
    // 0 to 0x40 raises it.
    lowered = v == 0 || (st().basepri != 0 && v > st().basepri);
    was = masked_locked();
    st().basepri = v;
    now = masked_locked();
  }
  race::mask_changed(was, now);
  if (lowered && tl_self) point();
}

void __ISB(void) {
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
  if (masked) halt_core();
  idle_wait();
}

void sim_core_breakpoint(uint32_t) {
  // SIGTRAP's default action ends the process, so without a tracer the breakpoint does nothing.
  if (traced()) raise(SIGTRAP);
}

}  // extern "C"
