// Synchronous faults (fault status registers, escalation to HardFault) and
// the register file the crash report shows.
#include "core_internal.h"

#include <signal.h>

#include <cstring>

namespace sim {

using namespace detail;

namespace {
// The three configurable fault status registers share one word: MemManage in bits 0 to 7, BusFault
// in 8 to 15, UsageFault from 16 up. Bit 9 is therefore bit 1 of the BusFault byte.
constexpr uint32_t kCfsrMmarValid = 1u << 7;
constexpr uint32_t kCfsrPreciseDataBusError = 1u << 9;
constexpr uint32_t kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrUndefinedInstruction = 1u << 16;
constexpr uint32_t kCfsrDivideByZero = 1u << 25;
constexpr uint32_t kHfsrForced = 1u << 30;
}  // namespace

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
  // Recorded before the escalation is decided, so a HardFault handler still finds the original
  // cause. Bits of earlier faults stay set.
  s.cfsr |= cfsr;
  if (exception == CORE_EXC_MEMMANAGE && (cfsr & kCfsrMmarValid)) s.mmfar = address;
  if (exception == CORE_EXC_BUSFAULT && (cfsr & kCfsrBfarValid)) s.bfar = address;
  unsigned e = exception;
  // A lower number is more urgent, and an equal priority cannot preempt. With PRIMASK set the
  // execution priority is at most 0, so a BusFault of priority 0 escalates (0 >= 0), while
  // HardFault at -1 still runs.
  if (e != CORE_EXC_HARDFAULT && (!(s.shcsr & enable_bit) || exception_priority(e) >= execution_priority())) {
    e = CORE_EXC_HARDFAULT;
    s.hfsr |= kHfsrForced;
  }
  // PRIMASK and BASEPRI never bring the execution priority below 0, so this holds only with
  // HardFault (-1) or NMI (-2) on the active stack.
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
  // The entry raises the execution priority, which makes a fault of the same priority inside the
  // handler escalate. The lock is released for the call because the handler's preemption points
  // take it themselves.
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
      // A 64-bit host address such as 0x7F0000001000 does not fit BFAR: the valid bit stays clear
      // and raise_fault leaves the old BFAR value alone.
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

}  // namespace sim

extern "C" void sim_core_get_registers(uint32_t out[13]) {
  // `out` is really a pointer here, so the local array supplies both the reference to 13 words and
  // the right sizeof (52 bytes).
  uint32_t r[13];
  sim::get_register_file(r);
  memcpy(out, r, sizeof r);
}
