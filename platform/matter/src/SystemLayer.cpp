/*
 * Hands the system layer's requests to the platform manager: a lambda is wrapped in an event and
 * posted, a timeout goes to the chip timer. The Layer argument plays no part in either.
 */
#include "system/SystemLayer.h"

#include "platform/PlatformManager.h"

namespace chip {
namespace System {

CHIP_ERROR Layer::ScheduleLambdaBridge(const DeviceLayer::LambdaBridge& bridge) {
  return PlatformEventing::ScheduleLambdaBridge(*this, bridge);
}

namespace PlatformEventing {

CHIP_ERROR ScheduleLambdaBridge(Layer&, const DeviceLayer::LambdaBridge& bridge) {
  DeviceLayer::ChipDeviceEvent event{};
  event.Type = DeviceLayer::DeviceEventType::kChipLambdaEvent;
  event.LambdaEvent = bridge;
  return DeviceLayer::PlatformMgr().PostEvent(&event);
}

CHIP_ERROR StartTimer(Layer&, Clock::Timeout aTimeout) { return DeviceLayer::PlatformMgr().StartChipTimer(aTimeout); }

}  // namespace PlatformEventing

void RegisterLwIPErrorFormatter() {}

namespace Clock {
namespace Internal {
// Set during static initialization, before any start-up code runs.
ClockBase* gClockBase = &gClockImpl;
}  // namespace Internal
}  // namespace Clock

}  // namespace System
}  // namespace chip
