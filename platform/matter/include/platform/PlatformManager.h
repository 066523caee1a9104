// The device layer's platform manager: the stack's one entry to the
// platform's event queue, stack lock and event loop. The front forwards to
// the platform's PlatformManagerImpl (its `_X` members); the platform
// defines the forwarding.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl;

typedef void (*EventHandlerFunct)(const ChipDeviceEvent* event, intptr_t arg);

class PlatformManager {
 public:
  CHIP_ERROR InitChipStack();
  CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
  CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
  void RunEventLoop();
  CHIP_ERROR StartEventLoopTask() { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR StopEventLoopTask() { return CHIP_ERROR_NOT_IMPLEMENTED; }
  void LockChipStack();
  void UnlockChipStack();
  bool IsChipStackLockedByCurrentThread() const;
  CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
  // Posts, or logs "Failed to post event %d: %lx" and stops the system.
  void PostEventOrDie(const ChipDeviceEvent* event);
  void DispatchEvent(const ChipDeviceEvent* event);
  CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);
  void HandleServerStarting();
  void HandleServerShuttingDown();
  bool IsStackInitialized() const { return mInitialized; }

 protected:
  PlatformManager() = default;
  ~PlatformManager() = default;

 private:
  bool mInitialized = false;
  PlatformManagerImpl* Impl();
  const PlatformManagerImpl* Impl() const;
};

// The one instance, and the same with the platform's own type.
PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

namespace Internal {
// Stops the system with "Chip stack locking error at '%s:%d'. Code is
// unsafe/racy" unless the caller holds the stack lock.
void AssertChipStackLockedByCurrentThread(const char* file, int line);
}  // namespace Internal

}  // namespace DeviceLayer
}  // namespace chip

#define assertChipStackLockedByCurrentThread() \
  ::chip::DeviceLayer::Internal::AssertChipStackLockedByCurrentThread(__FILE__, __LINE__)
