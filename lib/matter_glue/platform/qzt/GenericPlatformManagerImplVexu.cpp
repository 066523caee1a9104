/*
 * Runs the Matter stack's event loop on FreeRTOS and the core runtime. Threads post events to a
 * bounded queue; the loop thread takes them out and dispatches them with the stack lock held, and
 * its wait on the queue doubles as the one platform timer. The timer fields are shared between
 * _StartChipTimer and the loop, so a caller of _StartChipTimer should hold the stack lock.
 * _InitChipStack must run on the thread that will later call _RunEventLoop, because it records the
 * current thread as the loop's.
 */
#include "PlatformManagerImpl.h"

#include "lib/support/CodeUtils.h"
#include "SystemLayerImplVexu.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Creates only what is missing, so _InitChipStack can follow without replacing a mutex that
// another thread may already hold.
template <class ImplClass>
void GenericPlatformManagerImpl_Vexu<ImplClass>::CreateLockAndQueue() {
  if (mChipStackLock == nullptr) mChipStackLock = vexu_mutex_alloc(VexuMutexTypeNormal);
  if (mChipEventQueue == nullptr) {
    mChipEventQueue = vexu_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
  }
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexu<ImplClass>::_InitChipStack() {
  vTaskSetTimeOutState(&mNextTimerBaseTime);
  mNextTimerDurationTicks = 0;
  mChipTimerActive = false;
  mEventLoopTask = vexu_thread_get_current();
  if (mChipStackLock == nullptr) mChipStackLock = vexu_mutex_alloc(VexuMutexTypeNormal);
  if (mChipEventQueue != nullptr) {
    // A queue made earlier is emptied, not replaced, so pointers to it stay valid.
    vexu_message_queue_reset(mChipEventQueue);
  } else {
    mChipEventQueue = vexu_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
  }
  mShouldRunEventLoop.store(false);
  return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexu<ImplClass>::_LockChipStack() {
  vexu_check(vexu_mutex_acquire(mChipStackLock, VexuWaitForever) == VexuStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexu<ImplClass>::_UnlockChipStack() {
  vexu_check(vexu_mutex_release(mChipStackLock) == VexuStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vexu<ImplClass>::_IsChipStackLockedByCurrentThread() {
  // Until initialisation has recorded the loop thread the answer is true, so that lock assertions
  // pass during start-up.
  if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
  return vexu_mutex_get_owner(mChipStackLock) == vexu_thread_get_current_id();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexu<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
  if (mChipEventQueue == nullptr) return CHIP_ERROR_INTERNAL;
  // A full queue is waited on for one tick at most, so a poster that holds the stack lock does not
  // block for long the loop that has to drain it.
  const VexuStatus status = vexu_message_queue_put(mChipEventQueue, event, 1);
  if (status == VexuStatusOk) return CHIP_NO_ERROR;
  ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
  return CHIP_ERROR::FromOsStatus(status);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexu<ImplClass>::_StartChipTimer(System::Clock::Timeout delay) {
  mChipTimerActive = true;
  vTaskSetTimeOutState(&mNextTimerBaseTime);
  // One tick a millisecond, computed wide so that long delays do not wrap;
  // the kernel's "wait forever" value is kept out of reach.
  const uint64_t ticks = static_cast<uint64_t>(delay.count()) * configTICK_RATE_HZ / 1000u;
  mNextTimerDurationTicks = ticks >= portMAX_DELAY ? portMAX_DELAY - 1 : static_cast<TickType_t>(ticks);
  // The loop thread works out its wait again before it next blocks. Another thread has to wake it
  // with an empty event, or it would sleep on under the old timeout.
  if (vexu_thread_get_current() != mEventLoopTask) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kNoOp;
    return static_cast<ImplClass*>(this)->_PostEvent(&event);
  }
  return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexu<ImplClass>::_RunEventLoop() {
  _LockChipStack();
  bool expected = false;
  if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
    ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
    _UnlockChipStack();
    return;
  }
  while (mShouldRunEventLoop.load()) {
    uint32_t wait = VexuWaitForever;
    if (mChipTimerActive) {
      // The check also takes the elapsed time off the duration and restarts the base: 500 ticks
      // checked after 200 leave 300, which becomes the queue wait.
      if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdTRUE) {
        // Cleared before the handler runs, because the handler may start the next timer and set
        // the flag again.
        mChipTimerActive = false;
        const CHIP_ERROR err = System::LayerImplVexu::Instance().HandlePlatformTimer();
        if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", err.Format());
        wait = 0;
      } else {
        wait = mNextTimerDurationTicks;
      }
    }
    ChipDeviceEvent event;
    // Released around the blocking wait; if it were held, no other thread could use the stack
    // while the queue is idle.
    _UnlockChipStack();
    VexuStatus status = vexu_message_queue_get(mChipEventQueue, &event, wait);
    _LockChipStack();
    while (status == VexuStatusOk) {
      static_cast<ImplClass*>(this)->_DispatchEvent(&event);
      // The lock is held here, so the remaining events are taken without waiting.
      status = vexu_message_queue_get(mChipEventQueue, &event, 0);
    }
  }
  _UnlockChipStack();
}

template class GenericPlatformManagerImpl_Vexu<PlatformManagerImpl>;

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
