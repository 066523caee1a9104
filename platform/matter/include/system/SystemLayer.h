// The stack's system layer: software timers and deferred work, run on the
// stack's thread. The platform derives its own layer from `Layer`.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"

namespace chip {
namespace System {

class Layer;
typedef void (*TimerCompleteCallback)(Layer* aLayer, void* appState);

class Layer {
 public:
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  virtual CHIP_ERROR Init() = 0;
  virtual void Shutdown() = 0;
  virtual bool IsInitialized() const = 0;
  // A (callback, context) pair has at most one timer: starting it again replaces it.
  virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) = 0;
  virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) = 0;
  virtual bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) = 0;
  virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) = 0;
  virtual void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) = 0;
  virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;

  // Runs `lambda` on the stack's thread (posted as kChipLambdaEvent).
  template <typename Lambda>
  CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
    DeviceLayer::LambdaBridge bridge;
    bridge.Initialize(lambda);
    return ScheduleLambdaBridge(bridge);
  }

 private:
  CHIP_ERROR ScheduleLambdaBridge(const DeviceLayer::LambdaBridge& bridge);
};

namespace PlatformEventing {
CHIP_ERROR ScheduleLambdaBridge(Layer& layer, const DeviceLayer::LambdaBridge& bridge);
// Arms the platform manager's one timer.
CHIP_ERROR StartTimer(Layer& layer, Clock::Timeout aTimeout);
}  // namespace PlatformEventing

// Registers the lwIP error texts (nothing to do here).
void RegisterLwIPErrorFormatter();

}  // namespace System

namespace DeviceLayer {
// The platform's system layer (defined by the platform).
System::Layer& SystemLayer();
}  // namespace DeviceLayer

}  // namespace chip
