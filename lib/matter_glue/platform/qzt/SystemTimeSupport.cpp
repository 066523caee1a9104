// The stack's clock: monotonic time from the kernel's tick count extended to
// 64 bits, real time as an offset kept in memory.
#include "FreeRTOS.h"
#include "core_cm4.h"
#include "system/SystemClock.h"
#include "task.h"
#include "vexu/core/kernel.h"

namespace chip {
namespace System {
namespace Clock {

namespace Internal {
ClockImpl gClockImpl;
}  // namespace Internal

namespace {

uint32_t sNumOfOverflows = 0;
uint64_t sBootTimeUS = 0;  // 0: no real time

constexpr uint64_t kChipEpochUS = 946684800000000ull;  // 2000-01-01 00:00:00 UTC

uint64_t get_ticks_since_boot() {
  if (__get_IPSR() != 0) {
    return (static_cast<uint64_t>(sNumOfOverflows) << 32) | xTaskGetTickCountFromISR();
  }
  TimeOut_t state;
  vTaskSetTimeOutState(&state);
  sNumOfOverflows = static_cast<uint32_t>(state.xOverflowCount);
  return (static_cast<uint64_t>(sNumOfOverflows) << 32) | state.xTimeOnEntering;
}

}  // namespace

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
  return Microseconds64(get_ticks_since_boot() * 1000000u / vexu_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
  return Milliseconds64(get_ticks_since_boot() * 1000u / vexu_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
  if (sBootTimeUS == 0) return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
  aCurTime = Milliseconds64((GetClock_Monotonic().count() + sBootTimeUS) / 1000u);
  return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
  const uint64_t m = GetClock_Monotonic().count();
  sBootTimeUS = m < aNewCurTime.count() ? aNewCurTime.count() - m : 0;
  return CHIP_NO_ERROR;
}

Microseconds64 GetClock_Monotonic() { return Internal::gClockImpl.GetMonotonicMicroseconds64(); }

// stack: calls bound 1024
CHIP_ERROR InitClock_RealTime() { return Internal::gClockBase->SetClock_RealTime(Microseconds64(kChipEpochUS)); }

}  // namespace Clock
}  // namespace System
}  // namespace chip
