// The stack's clock: durations and time points in milliseconds and
// microseconds, and the platform's clock object.
#pragma once

#include <stdint.h>

#include <chrono>

#include "lib/core/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds16 = std::chrono::duration<uint16_t>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Seconds64 = std::chrono::duration<uint64_t>;

using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

constexpr Timeout kZero{0};

inline Timeout Milliseconds(uint32_t ms) { return Timeout(ms); }

class ClockBase {
 public:
  virtual ~ClockBase() = default;
  virtual Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
  virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
  virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
  virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
  virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
  virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
};

// The platform's clock; its members are the platform's.
class ClockImpl : public ClockBase {
 public:
  Microseconds64 GetMonotonicMicroseconds64() override;
  Milliseconds64 GetMonotonicMilliseconds64() override;
  CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
  CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
  CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

namespace Internal {
extern ClockImpl gClockImpl;  // defined by the platform
extern ClockBase* gClockBase;
}  // namespace Internal

// Platform functions.
Microseconds64 GetClock_Monotonic();
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock

inline Clock::ClockBase& SystemClock() { return *Clock::Internal::gClockBase; }

}  // namespace System
}  // namespace chip
