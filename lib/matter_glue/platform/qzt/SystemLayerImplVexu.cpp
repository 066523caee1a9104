/*
 * Runs software timers and deferred work for the Matter stack on a single platform timer.
 * StartTimer puts a pooled node into a sorted list and arms the platform timer when that node is
 * the earliest; on expiry HandlePlatformTimer runs what is due and arms it again for the next.
 * ScheduleWork bypasses the list and posts its node to the event queue. Init must come first, and
 * starting, cancelling or scheduling needs the stack lock.
 */
#include "SystemLayerImplVexu.h"

#include <stdlib.h>

#include <new>

#include "lib/support/CodeUtils.h"
#include "PlatformManagerImpl.h"

namespace chip {
namespace System {

LayerImplVexu& LayerImplVexu::Instance() {
  // Made on first use and never destroyed: the destructor's checks stop the
  // system, and the layer lives as long as the device (also through the
  // simulated board's exit).
  alignas(LayerImplVexu) static uint8_t storage[sizeof(LayerImplVexu)];
  static LayerImplVexu* sLayer = new (storage) LayerImplVexu();
  return *sLayer;
}

LayerImplVexu::~LayerImplVexu() {
  VerifyOrDie(mLayerState.Destroy());
  VerifyOrDie(mTimerPool.Allocated() == 0);
}

CHIP_ERROR LayerImplVexu::Init() {
  VerifyOrReturnError(mLayerState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
  RegisterLwIPErrorFormatter();
  VerifyOrReturnError(mLayerState.SetInitialized(), CHIP_ERROR_INCORRECT_STATE);
  return CHIP_NO_ERROR;
}

// Only the state changes; StartTimer and ScheduleWork then fail with CHIP_ERROR_INCORRECT_STATE
// and CancelTimer does nothing.
void LayerImplVexu::Shutdown() { mLayerState.ResetFromInitialized(); }

CHIP_ERROR LayerImplVexu::StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) {
  assertChipStackLockedByCurrentThread();
  VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  // stack: calls chip::System::LayerImplVexu::CancelTimer, bound 1024
  CancelTimer(onComplete, appState);
  const Clock::Timestamp awaken = SystemClock().GetMonotonicTimestamp() + Clock::Timestamp(delay.count());
  TimerList::Node* timer = mTimerPool.Create(*this, awaken, onComplete, appState);
  VerifyOrReturnError(timer != nullptr, CHIP_ERROR_NO_MEMORY);
  // Add returns the head of the list. With a head due at 500, a timer for 300 becomes the head and
  // arms the platform timer; one for 700 just waits. During a callback HandlePlatformTimer does
  // the arming afterwards.
  if (mTimerList.Add(timer) == timer && !mHandlingTimerComplete) {
    // The new earliest timer; the platform timer now waits for it.
    return StartPlatformTimer(delay);
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplVexu::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) {
  VerifyOrReturnError(delay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
  assertChipStackLockedByCurrentThread();
  // With 300 ms left and a delay of 500 the timer restarts; with 800 left it stays as it is.
  if (GetRemainingTime(onComplete, appState) < delay) return StartTimer(delay, onComplete, appState);
  return CHIP_NO_ERROR;
}

bool LayerImplVexu::IsTimerActive(TimerCompleteCallback onComplete, void* appState) {
  return GetRemainingTime(onComplete, appState) > Clock::kZero;
}

Clock::Timeout LayerImplVexu::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) {
  return mTimerList.GetRemainingTime(onComplete, appState);
}

void LayerImplVexu::CancelTimer(TimerCompleteCallback onComplete, void* appState) {
  assertChipStackLockedByCurrentThread();
  VerifyOrReturn(mLayerState.IsInitialized());
  TimerList::Node* timer = mTimerList.Remove(onComplete, appState);
  if (timer != nullptr) mTimerPool.Release(timer);
}

CHIP_ERROR LayerImplVexu::ScheduleWork(TimerCompleteCallback onComplete, void* appState) {
  assertChipStackLockedByCurrentThread();
  VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  TimerList::Node* node = mTimerPool.Create(*this, SystemClock().GetMonotonicTimestamp(), onComplete, appState);
  VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
  TimerPool<TimerList::Node>* pool = &mTimerPool;
  const CHIP_ERROR err = ScheduleLambda([pool, node] { pool->Invoke(node); });
  // The lambda will not run, so the node must go back here or the pool would lose it.
  if (err != CHIP_NO_ERROR) mTimerPool.Release(node);
  return err;
}

CHIP_ERROR LayerImplVexu::StartPlatformTimer(Clock::Timeout delay) {
  VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  return PlatformEventing::StartTimer(*this, delay);
}

CHIP_ERROR LayerImplVexu::HandlePlatformTimer() {
  VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  // stack: calls bound 1024
  const Clock::Timestamp limit = SystemClock().GetMonotonicTimestamp() + Clock::Timestamp(1);
  // The bound ends the loop even if callbacks keep starting timers that are due at once. The limit
  // is now + 1 so that a timer due exactly now counts as earlier.
  for (size_t handled = 0; handled < TimerPool<TimerList::Node>::kSize; ++handled) {
    TimerList::Node* timer = mTimerList.PopIfEarlier(limit);
    if (timer == nullptr) break;
    mHandlingTimerComplete = true;
    mTimerPool.Invoke(timer);
    mHandlingTimerComplete = false;
  }
  if (!mTimerList.Empty()) {
    // stack: calls bound 1024
    const Clock::Timestamp now = SystemClock().GetMonotonicTimestamp();
    const Clock::Timestamp awaken = mTimerList.Earliest()->AwakenTime();
    Clock::Timeout delay = Clock::kZero;
    // An overdue timer keeps the zero delay; the unsigned subtraction would wrap for it.
    if (awaken > now) {
      const uint64_t left = (awaken - now).count();
      // A longer wait is cut to the 32-bit maximum; the handler then finds nothing due and arms
      // the timer for the remainder.
      delay = Clock::Timeout(left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left));
    }
    return StartPlatformTimer(delay);
  }
  return CHIP_NO_ERROR;
}

}  // namespace System

namespace DeviceLayer {
System::Layer& SystemLayer() { return System::LayerImplVexu::Instance(); }
}  // namespace DeviceLayer

}  // namespace chip
