// The platform manager's part over the core runtime: the event queue (a
// message queue of 64 events), the stack lock (a normal mutex), the one
// timer the stack asks for, and the event loop run by the thread that
// initialised the stack.
#pragma once

#include <atomic>

#include "FreeRTOS.h"
#include "platform/internal/GenericPlatformManagerImpl.h"
#include "system/SystemClock.h"
#include "task.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl_Vexu : public GenericPlatformManagerImpl<ImplClass> {
 public:
  static constexpr uint32_t kEventQueueLength = 64;

  CHIP_ERROR _InitChipStack();
  void _LockChipStack();
  void _UnlockChipStack();
  bool _IsChipStackLockedByCurrentThread();
  CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
  CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) { return _PostEvent(event); }
  CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);
  void _RunEventLoop();

  // Test view.
  VexuMessageQueue* EventQueue() const { return mChipEventQueue; }
  TickType_t NextTimerDurationTicks() const { return mNextTimerDurationTicks; }

 protected:
  // The lock and the queue, made when missing; the platform makes them
  // before anything at start-up can take the lock.
  void CreateLockAndQueue();

  TimeOut_t mNextTimerBaseTime{};
  TickType_t mNextTimerDurationTicks = 0;
  bool mChipTimerActive = false;
  VexuThread* mEventLoopTask = nullptr;
  VexuMutex* mChipStackLock = nullptr;
  VexuMessageQueue* mChipEventQueue = nullptr;
  std::atomic<bool> mShouldRunEventLoop{false};
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
