// The system layer of this system: a sorted list of software timers from a
// fixed pool of 32 nodes, one platform timer armed for the earliest, and
// deferred work posted to the platform manager's event queue.
#pragma once

#include "lib/support/ObjectLifeCycle.h"
#include "system/SystemTimer.h"

namespace chip {
namespace System {

class LayerImplVexu : public Layer {
 public:
  LayerImplVexu() = default;
  ~LayerImplVexu() override;

  CHIP_ERROR Init() override;
  void Shutdown() override;
  bool IsInitialized() const override { return mLayerState.IsInitialized(); }
  CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) override;
  CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) override;
  bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) override;
  Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) override;
  void CancelTimer(TimerCompleteCallback onComplete, void* appState) override;
  CHIP_ERROR ScheduleWork(TimerCompleteCallback onComplete, void* appState) override;

  // Called by the event loop when the platform timer expires.
  CHIP_ERROR HandlePlatformTimer();
  CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

  static LayerImplVexu& Instance();
  // Test view.
  size_t LiveNodes() const { return mTimerPool.Allocated(); }

 private:
  TimerPool<TimerList::Node> mTimerPool;
  TimerList mTimerList;
  bool mHandlingTimerComplete = false;
  ObjectLifeCycle mLayerState;
};

}  // namespace System
}  // namespace chip
