// The system control space as register blocks: NVIC, SCB, SysTick and
// CoreDebug at 0xE000E000, the DWT cycle counter at 0xE0001000.
#include "core_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace detail {

// The cycle counter runs while trace is enabled (DEMCR) and CYCCNTENA is set.
void update_cycle_counter_locked() {
  State& s = st();
  bool run = (s.demcr & COREDEBUG_DEMCR_TRCENA) && (s.dwt_ctrl & DWT_CTRL_CYCCNTENA);
  // A write that leaves the run state alone must not touch the base or the count of frozen reads.
  if (run == s.cyc_running) return;
  // cycles_locked() works from the old base, moment and run state, so it comes before they change.
  // On a start it returns the held count, and the new moment keeps the stopped time out of it.
  s.cyc_base = cycles_locked();
  s.cyc_base_ns = now_locked();
  s.cyc_running = run;
  s.frozen_reads = 0;
}

// ---- SysTick ----

uint64_t systick_period_ns() {
  State& s = st();
  // The counter passes through load + 1 values: a load of 15999 at 16 MHz gives 1000000 ns. The
  // minimum of 1 keeps SYSTICK_VAL's modulo from dividing by zero at a very fast clock.
  return std::max<uint64_t>(1, (static_cast<uint64_t>(s.systick_load) + 1) * 1000000000ull / s.clock_hz);
}

void systick_expired() {
  // The event queue runs this without the core lock, so it is taken here.
  CoreLock lk;
  State& s = st();
  // The event has already left the queue. A zero id also tells idle_wait() that no tick is
  // scheduled.
  s.systick_event = 0;
  // The timer can be switched off between the event leaving the queue and the lock being taken.
  if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return;
  s.systick_countflag = true;
  if (s.systick_ctrl & SYSTICK_CTRL_TICKINT) {
    if (s.pending[CORE_EXC_SYSTICK]) {
      // The pending flag holds one tick, so further ones are counted here.
      ++s.systick_owed;
    } else {
      s.pending[CORE_EXC_SYSTICK] = true;
    }
    // The tick is due at its period's end, however late the host timer fired.
    note_pend_locked(s.systick_period_start_ns + systick_period_ns());
    g_wfi_cv.notify_all();
  }
  // The next period starts where the last one ended, not at the present time, so lateness does not
  // add up. With a period of 1000000 ns started at 5000000 and fired at 6300000, the next tick is
  // due at 7000000.
  s.systick_period_start_ns += systick_period_ns();
  systick_arm_locked();
}

// Replaces any queued tick, so at most one is scheduled. The due time is counted from the current
// period's start, so callers that restart the period must set that first.
void systick_arm_locked() {
  State& s = st();
  if (s.systick_event) cancel_locked(s.systick_event);
  s.systick_event = 0;
  if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return;
  s.systick_event = schedule_locked(s.systick_period_start_ns + systick_period_ns(), systick_expired);
}

// Linux gives the tracing process's id in the TracerPid line, 0 when there is none. If the file
// cannot be opened, the answer is no.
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
      // The count is kept in 64 bits; the cast makes it wrap at 2^32 as a 32-bit register does.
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
      // Both halves move together: counting goes on from the written value as of now. A stopped
      // counter just holds the value.
      s.cyc_base = value;
      s.cyc_base_ns = now_locked();
    }
  }
};

SystemControlSpace g_scs;
DwtBlock g_dwt;

// Packs one priority byte per exception, lowest first: 0x10, 0x20, 0x30 and 0x40 read as
// 0x40302010 at width 4. Bytes past the last exception read as zero.
uint32_t field_read(const std::array<uint8_t, kExceptions>& prio, unsigned first, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned e = first + i;
    if (e < kExceptions) v |= static_cast<uint32_t>(prio[e]) << (8 * i);
  }
  return v;
}

void field_write(std::array<uint8_t, kExceptions>& prio, unsigned first, uint32_t value, unsigned width) {
  // Unimplemented low priority bits are dropped on write and so read back as zero: with 4 bits,
  // 0x5F is stored as 0x50.
  constexpr uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - __NVIC_PRIO_BITS));
  for (unsigned i = 0; i < width; ++i) {
    unsigned e = first + i;
    if (e < kExceptions) prio[e] = static_cast<uint8_t>((value >> (8 * i)) & mask);
  }
}

// The four banks of per-line bits, in address order; each holds
// NVIC_BANK_WORDS words (the rest of its stride reads as zero).
enum class NvicBank : unsigned { SetEnable, ClearEnable, SetPending, ClearPending };
constexpr unsigned kNvicBanks = 4;

struct NvicWord {
  bool valid;
  NvicBank bank;
  unsigned word;
};

// The quotient by the stride picks the bank, so NvicBank must stay in address order and kNvicBanks
// must match it. With a stride of 0x80, 0x84 bytes past NVIC_ISER(0) is ClearEnable, word 1. When
// valid is false, the other fields mean nothing.
NvicWord nvic_word(uint32_t a) {
  if (a < NVIC_ISER(0) || a >= NVIC_ISER(0) + NVIC_BANK_STRIDE * kNvicBanks) return {false, NvicBank::SetEnable, 0};
  const uint32_t in_bank = (a - NVIC_ISER(0)) % NVIC_BANK_STRIDE;
  const unsigned word = in_bank / 4;
  if (word >= NVIC_BANK_WORDS) return {false, NvicBank::SetEnable, 0};
  return {true, static_cast<NvicBank>((a - NVIC_ISER(0)) / NVIC_BANK_STRIDE), word};
}

uint32_t SystemControlSpace::read(uint32_t offset, unsigned width) {
  CoreLock lk;
  State& s = st();
  uint32_t a = SCS_BASE + offset;
  if (const NvicWord w = nvic_word(a); w.valid) {
    uint32_t v = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      unsigned e = 16 + w.word * 32 + bit;
      if (e >= kExceptions) break;
      // The set and clear banks are two views of one state and read the same.
      bool b = w.bank == NvicBank::SetEnable || w.bank == NvicBank::ClearEnable ? s.enabled[e] : s.pending[e];
      if (b) v |= 1u << bit;
    }
    return v;
  }
  if (a >= NVIC_IABR(0) && a < NVIC_IABR(NVIC_BANK_WORDS)) {
    unsigned word = (a - NVIC_IABR(0)) / 4;
    uint32_t v = 0;
    for (unsigned e : s.active) {
      // The test for 16 leaves out the core's own exceptions and keeps the subtraction from
      // wrapping.
      if (e >= 16 && (e - 16) / 32 == word) v |= 1u << ((e - 16) % 32);
    }
    return v;
  }
  if (a >= NVIC_IPR_BYTE(0) && a < NVIC_IPR_BYTE(CORE_IRQ_COUNT)) {
    return field_read(s.priority, 16 + (a - NVIC_IPR_BYTE(0)), width);
  }
  // These 12 bytes hold the priorities of exceptions 4 to 15: byte 10 is PendSV's, byte 11
  // SysTick's.
  if (a >= SCB_SHPR1 && a < SCB_SHPR1 + 12) return field_read(s.priority, 4 + (a - SCB_SHPR1), width);
  switch (a) {
    case SYSTICK_CTRL: {
      uint32_t v = s.systick_ctrl | (s.systick_countflag ? SYSTICK_CTRL_COUNTFLAG : 0);
      // Reading clears the flag, so each expiry is reported to one read at most.
      s.systick_countflag = false;
      return v;
    }
    case SYSTICK_LOAD: return s.systick_load;
    case SYSTICK_VAL: {
      if (!(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) return 0;
      uint64_t period = systick_period_ns();
      // The clock may have passed the period's end before the expiry event ran; the modulo keeps
      // the position within one period.
      uint64_t into = (now_locked() - s.systick_period_start_ns) % period;
      uint64_t cycles = into * s.clock_hz / 1000000000u;
      // The register counts down from the load: at 16 MHz with a load of 15999, 250000 ns into the
      // period is 4000 cycles, which reads as 11999. The clamp keeps the subtraction from
      // wrapping.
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
    // A host debugger attached to the process shows up to the firmware as a debug probe.
    case COREDEBUG_DHCSR: return traced() ? COREDEBUG_DHCSR_C_DEBUGEN : 0;
    case COREDEBUG_DEMCR: return s.demcr;
    default: return 0;
  }
}

void SystemControlSpace::write(uint32_t offset, uint32_t value, unsigned width) {
  CoreLock lk;
  State& s = st();
  uint32_t a = SCS_BASE + offset;
  if (const NvicWord w = nvic_word(a); w.valid) {
    for (unsigned bit = 0; bit < 32; ++bit) {
      // Zero bits change nothing in any bank, so one line can be changed without reading the
      // others first.
      if (!(value & (1u << bit))) continue;
      unsigned e = 16 + w.word * 32 + bit;
      if (e >= kExceptions) break;
      switch (w.bank) {
        case NvicBank::SetEnable: s.enabled[e] = true; break;
        case NvicBank::ClearEnable: s.enabled[e] = false; break;
        case NvicBank::SetPending: s.pending[e] = true; break;
        case NvicBank::ClearPending: s.pending[e] = false; break;
      }
    }
    // Enabling a line that is already pending can make it deliverable, so the idle wait has to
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
      // Only switching from off to on starts a new period. Writing the register again while
      // enabled, to change TICKINT for example, keeps the tick's phase.
      if ((value & SYSTICK_CTRL_ENABLE) && !(s.systick_ctrl & SYSTICK_CTRL_ENABLE)) {
        s.systick_period_start_ns = now_locked();
      }
      s.systick_ctrl = value & (SYSTICK_CTRL_ENABLE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_CLKSOURCE);
      systick_arm_locked();
      return;
    case SYSTICK_LOAD:
      s.systick_load = value & 0x00FFFFFFu;
      // Re-armed from the unchanged period start, so the new length applies to the period already
      // running.
      systick_arm_locked();
      return;
    case SYSTICK_VAL:
      // The written value does not matter: any write clears the flag and starts a full period from
      // now.
      s.systick_countflag = false;
      s.systick_period_start_ns = now_locked();
      systick_arm_locked();
      return;
    case SCB_ICSR:
      // Clears are handled after sets, so a value with both bits leaves the exception not pending.
      if (value & SCB_ICSR_PENDSVSET) s.pending[CORE_EXC_PENDSV] = true;
      if (value & SCB_ICSR_PENDSVCLR) s.pending[CORE_EXC_PENDSV] = false;
      if (value & SCB_ICSR_PENDSTSET) s.pending[CORE_EXC_SYSTICK] = true;
      if (value & SCB_ICSR_PENDSTCLR) s.pending[CORE_EXC_SYSTICK] = false;
      return;
    case SCB_VTOR: s.vtor = value; return;
    // Only bits 8 to 10 are taken from the value: 0x05FA0300 is stored as 0xFA050300.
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
      // The low 9 bits are a line number: 5 pends exception 21. Lines beyond the table are
      // ignored.
      if (16 + (value & 0x1FF) < kExceptions) s.pending[16 + (value & 0x1FF)] = true;
      return;
    default: return;
  }
}

RegisterBlock& system_control_block() { return g_scs; }
RegisterBlock& dwt_block() { return g_dwt; }

}  // namespace detail
}  // namespace sim
