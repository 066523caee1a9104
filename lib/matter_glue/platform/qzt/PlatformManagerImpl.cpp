/*
 * Connects the stack's PlatformManager front to this system's implementation and brings the stack
 * up. Initialisation makes the lock and queue, opens the key-value store, sets up the clock,
 * installs TinyCrypt's random source and then starts an hourly timer. That timer re-arms itself
 * from its own callback, which adds an hour to the stored total. The front methods reach the
 * implementation by a downcast, so they count on the object being a PlatformManagerImpl, as
 * sInstance is.
 */
#include "PlatformManagerImpl.h"

#include "KeyValueStoreManagerImpl.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "platform/ConfigurationManager.h"
#include "KeyValueStoreManagerImpl.h"
#include "tinycrypt/ecc.h"

namespace chip {
namespace DeviceLayer {

// The stack's front, forwarding to this implementation.

PlatformManagerImpl* PlatformManager::Impl() { return static_cast<PlatformManagerImpl*>(this); }
const PlatformManagerImpl* PlatformManager::Impl() const { return static_cast<const PlatformManagerImpl*>(this); }

CHIP_ERROR PlatformManager::InitChipStack() {
  // A call after a successful one does nothing and succeeds; a failed one leaves the flag clear,
  // so initialisation can be tried again.
  if (mInitialized) return CHIP_NO_ERROR;
  const CHIP_ERROR err = Impl()->_InitChipStack();
  mInitialized = err == CHIP_NO_ERROR;
  return err;
}
CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
  return Impl()->_AddEventHandler(handler, arg);
}
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
  return Impl()->_ScheduleWork(workFunct, arg);
}
void PlatformManager::RunEventLoop() { Impl()->_RunEventLoop(); }
void PlatformManager::LockChipStack() { Impl()->_LockChipStack(); }
void PlatformManager::UnlockChipStack() { Impl()->_UnlockChipStack(); }
bool PlatformManager::IsChipStackLockedByCurrentThread() const {
  // The implementation's method is not const although it only reads its fields, hence the cast.
  return const_cast<PlatformManager*>(this)->Impl()->_IsChipStackLockedByCurrentThread();
}
CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) { return Impl()->_PostEvent(event); }
void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) { Impl()->_DispatchEvent(event); }
CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
  return Impl()->_StartChipTimer(duration);
}

PlatformManagerImpl PlatformManagerImpl::sInstance;
VexuMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

PlatformManager& PlatformMgr() { return PlatformManagerImpl::sInstance; }
PlatformManagerImpl& PlatformMgrImpl() { return PlatformManagerImpl::sInstance; }

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
  // The key-value store's clean-up thread takes the stack lock: the lock
  // (and the queue) exist before the store starts it.
  CreateLockAndQueue();
  ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
  ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
  // Made before the random source is registered, because uECC_RNG_Function locks it; a repeated
  // initialisation keeps the existing mutex.
  if (rngMutexHandle == nullptr) rngMutexHandle = vexu_mutex_alloc(VexuMutexTypeNormal);
  uECC_set_rng(&PlatformManagerImpl::uECC_RNG_Function);
  ReturnErrorOnFailure(Internal::GenericPlatformManagerImpl_Vexu<PlatformManagerImpl>::_InitChipStack());
  // The timer state belongs to the stack, so it is changed under the lock. The lock is a normal
  // mutex, so the caller must not already hold it.
  LockChipStack();
  // stack: calls chip::System::LayerImplVexu::StartTimer
  // stack: @matter-timer += UpdateOperationalHours
  (void)SystemLayer().StartTimer(System::Clock::Timeout(kOperationalHoursTimerMs), UpdateOperationalHours, nullptr);
  UnlockChipStack();
  return CHIP_NO_ERROR;
}

// Returns the byte count, or 0 when the generator fails, which TinyCrypt treats as a failure. The
// mutex is released before the result is examined, so a generator error does not leave it locked.
int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned int size) {
  (void)vexu_mutex_acquire(rngMutexHandle, VexuWaitForever);
  const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
  vexu_mutex_release(rngMutexHandle);
  return err == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// The timer fires once, so the callback starts it again on both paths; a failed read loses that
// hour but does not stop the counting. Part hours are not counted: a run of 2 hours 50 minutes
// adds 2.
void PlatformManagerImpl::UpdateOperationalHours(System::Layer*, void*) {
  uint32_t hours = 0;
  // stack: calls *ConfigurationManagerImpl*OperationalHours*
  if (ConfigurationMgr().GetTotalOperationalHours(hours) == CHIP_NO_ERROR) {
    (void)ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
  } else {
    ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
  }
  // stack: calls chip::System::LayerImplVexu::StartTimer
  (void)SystemLayer().StartTimer(System::Clock::Timeout(kOperationalHoursTimerMs), UpdateOperationalHours, nullptr);
}

}  // namespace DeviceLayer
}  // namespace chip
