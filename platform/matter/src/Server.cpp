// The server: start-up, sessions, fail-safe, commissioning window, factory
// reset, and the commissioner's messages reaching the stack's thread.
#include "app/server/Server.h"

#include <string.h>

#include "InteractionModel.h"
#include "app/EventLogging.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/ConfigurationManager.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "sim/matter_net.h"
#include "sl_si91x_driver.h"

namespace chip {
namespace {

using app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum;

// Static because the init parameters, and then the server, keep a pointer to it.
KvsPersistentStorageDelegate gKvsStorage;

// Header and bytes share one allocation: data marks where the payload starts, and the block is
// made large enough for size bytes from there.
struct InboundMessage {
  size_t size;
  uint8_t data[1];
};

// Runs as scheduled work and owns the message, so it frees the block once the handler has
// returned.
void HandleInboundMessage(intptr_t arg) {
  auto* message = reinterpret_cast<InboundMessage*>(arg);
  app::HandleControllerMessage(message->data, message->size);
  Platform::MemoryFree(message);
}

// On the SDK's event thread: the message is copied and handed to the stack's thread.
bool OnProcessorEvent(uint32_t event, const uint8_t* data, uint32_t size) {
  // False leaves other events unclaimed. A message that is empty, too long or cannot be stored is
  // dropped, yet still reported as handled.
  if (event != sim::matter_net::kMessageEvent) return false;
  if (size == 0 || size > sim::matter_net::kMaxMessage) return true;
  auto* message = static_cast<InboundMessage*>(Platform::MemoryAlloc(sizeof(InboundMessage) + size));
  if (message == nullptr) return true;
  message->size = size;
  memcpy(message->data, data, size);
  // Once queued, the block belongs to HandleInboundMessage. If queueing fails that function will
  // not run, so the block is freed here.
  if (DeviceLayer::PlatformMgr().ScheduleWork(HandleInboundMessage, reinterpret_cast<intptr_t>(message)) !=
      CHIP_NO_ERROR) {
    Platform::MemoryFree(message);
  }
  return true;
}

}  // namespace

// Has to run before Server::Init, which refuses parameters whose storage delegate is null.
CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
  ReturnErrorOnFailure(gKvsStorage.Init(&DeviceLayer::PersistedStorage::KeyValueStoreMgr()));
  persistentStorageDelegate = &gKvsStorage;
  return CHIP_NO_ERROR;
}

Server& Server::GetInstance() {
  static Server sServer;
  return sServer;
}

// Storage comes first because the fabric table, the attributes and the events are all set up from
// it. mInitialized is set only near the end, so an early error return leaves Init callable again,
// while a call after success gets CHIP_ERROR_INCORRECT_STATE.
CHIP_ERROR Server::Init(const ServerInitParams& initParams) {
  VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(initParams.persistentStorageDelegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  mDeviceStorage = initParams.persistentStorageDelegate;
  ReturnErrorOnFailure(mFabrics.Init(mDeviceStorage));
  ReturnErrorOnFailure(app::AttributeStore::Instance().Init(mDeviceStorage));
  // A fail-safe armed when the device stopped is over: its pending work is gone.
  bool failSafeArmed = false;
  if (DeviceLayer::ConfigurationMgr().GetFailSafeArmed(failSafeArmed) == CHIP_NO_ERROR && failSafeArmed) {
    (void)DeviceLayer::ConfigurationMgr().SetFailSafeArmed(false);
  }
  app::EventManagement::Instance().Init(mDeviceStorage);
  (void)sl_si91x_add_event_route(OnProcessorEvent);
  // Listening starts after the tables are loaded and the route is requested; the other way round,
  // a message could arrive before anything could handle it.
  sim::matter_net::set_device_listening(true);
  mInitialized = true;
  DeviceLayer::PlatformMgr().HandleServerStarting();
  ChipLogProgress(AppServer, "Server initialized: %u fabric(s)", static_cast<unsigned>(mFabrics.FabricCount()));
  return CHIP_NO_ERROR;
}

void Server::ScheduleFactoryReset() {
  // The lambda captures nothing, so it converts to the plain function pointer that ScheduleWork
  // takes, and it finds the server through GetInstance.
  auto reset = [](intptr_t) {
    Server& server = GetInstance();
    // Disarming cancels the timer without the revert and the event that a forced expiry brings;
    // the fabrics are all deleted below anyway.
    server.mFailSafeContext.DisarmFailSafe();
    server.mCommissioningWindowManager.CloseCommissioningWindow();
    for (SecureSession& s : server.mSessions) s = SecureSession();
    // The commissioner learns that its session is gone.
    sim::matter_net::end_sessions();
    server.mFabrics.DeleteAllFabrics();
    DeviceLayer::PlatformMgr().HandleServerShuttingDown();
    // Comes last, after sessions, fabrics and the shutdown notice have been dealt with.
    DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
  };
  if (DeviceLayer::PlatformMgr().ScheduleWork(reset) == CHIP_NO_ERROR) return;
  // A full queue never drops a reset asked for on the stack's own thread.
  if (DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()) reset(0);
}

// Id 0 marks a free slot, so it is refused instead of matching one. The pointer leads into
// mSessions, and its content changes when the slot is expired or reused.
const Server::SecureSession* Server::FindSession(uint16_t id) const {
  if (id == 0) return nullptr;
  for (const SecureSession& s : mSessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Keeps 0 out of use when the counter wraps: after 65535 it becomes 0 and is moved on to 1.
uint16_t Server::AllocateSessionId() {
  uint16_t id = mNextSessionId++;
  if (mNextSessionId == 0) mNextSessionId = 1;
  return id;
}

// Takes the first free slot. If there is none, the session with the lowest id is overwritten: with
// ids 7, 5 and 9, the one with 5 goes.
void Server::AddSession(const SecureSession& session) {
  SecureSession* slot = &mSessions[0];
  for (SecureSession& s : mSessions) {
    if (s.id == 0) {
      slot = &s;
      break;
    }
    if (s.id < slot->id) slot = &s;
  }
  *slot = session;
}

void Server::ExpireSessionsOfType(uint8_t type) {
  for (SecureSession& s : mSessions) {
    if (s.type == type) s = SecureSession();
  }
}

// The id test leaves free slots out of the comparison, whatever fabric index they hold.
void Server::ExpireSessionsOfFabric(FabricIndex fabricIndex) {
  for (SecureSession& s : mSessions) {
    if (s.id != 0 && s.fabricIndex == fabricIndex) s = SecureSession();
  }
}

// An unknown id changes nothing, and id 0 is excluded because it would match every free slot.
void Server::SetSessionFabric(uint16_t id, FabricIndex fabricIndex) {
  for (SecureSession& s : mSessions) {
    if (s.id == id && id != 0) s.fabricIndex = fabricIndex;
  }
}

// ------------------------------------------------------------ fail-safe --

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiryLength) {
  // A length of zero ends an armed fail-safe at once, reverting its pending work, and succeeds
  // without effect when none is armed.
  if (expiryLength.count() == 0) {
    if (mFailSafeArmed) ForceFailSafeTimerExpiry();
    return CHIP_NO_ERROR;
  }
  // The timer is started before any state changes, so a failure leaves the armed flag and fabric
  // as they were. The product fits in 32 bits: the longest length, 65535 s, gives 65535000 ms.
  ReturnErrorOnFailure(DeviceLayer::SystemLayer().StartTimer(
      System::Clock::Timeout(static_cast<uint32_t>(expiryLength.count()) * 1000u), HandleFailSafeTimer, this));
  // The stored flag is written only on the change from disarmed to armed; extending the fail-safe
  // causes no further write.
  if (!mFailSafeArmed) (void)DeviceLayer::ConfigurationMgr().SetFailSafeArmed(true);
  mFailSafeArmed = true;
  mFabricIndex = accessingFabricIndex;
  return CHIP_NO_ERROR;
}

// Ends the fail-safe and keeps what was done under it; ForceFailSafeTimerExpiry is the path that
// reverts. When nothing is armed, the stored flag is not written.
void FailSafeContext::DisarmFailSafe() {
  DeviceLayer::SystemLayer().CancelTimer(HandleFailSafeTimer, this);
  if (mFailSafeArmed) (void)DeviceLayer::ConfigurationMgr().SetFailSafeArmed(false);
  mFailSafeArmed = false;
  mFabricIndex = kUndefinedFabricIndex;
}

void FailSafeContext::ForceFailSafeTimerExpiry() {
  if (!mFailSafeArmed) return;
  // Disarmed before the revert, so a nested call during the clean-up would return at the check
  // above.
  DisarmFailSafe();
  Server& server = Server::GetInstance();
  // Whatever the commissioner added under the fail-safe is dropped, and so is its PASE session.
  server.GetFabricTable().RevertPendingFabricData();
  server.ExpireSessionsOfType(1);
  ChipLogProgress(AppServer, "Fail-safe timer expired");
  // Posted after the revert and the session clean-up, so a handler finds them done.
  DeviceLayer::ChipDeviceEvent event{};
  event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
  (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}

void FailSafeContext::HandleFailSafeTimer(System::Layer*, void* context) {
  static_cast<FailSafeContext*>(context)->ForceFailSafeTimerExpiry();
}

// ---------------------------------------------------- commissioning window --

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(System::Clock::Seconds32 timeout,
                                                                    CommissioningWindowAdvertisement) {
  // Without a registered provider the first call below fails, and the window is not opened.
  DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
  uint32_t iterations = 0;
  uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length];
  MutableByteSpan saltSpan(salt, sizeof salt);
  uint8_t verifier[Crypto::kSpake2p_VerifierSerialized_Length];
  MutableByteSpan verifierSpan(verifier, sizeof verifier);
  size_t verifierLength = 0;
  CHIP_ERROR err = provider->GetSpake2pIterationCount(iterations);
  if (err == CHIP_NO_ERROR) err = provider->GetSpake2pSalt(saltSpan);
  if (err == CHIP_NO_ERROR) err = provider->GetSpake2pVerifier(verifierSpan, verifierLength);
  if (err == CHIP_NO_ERROR) err = mPASESession.WaitForPairing(verifier, verifierLength, iterations, saltSpan);
  // The wipe must happen on success and on failure, which is why the steps above chain on err and
  // do not return early.
  Crypto::ClearSecretData(verifier, sizeof verifier);
  if (err != CHIP_NO_ERROR) {
    ChipLogError(AppServer, "Failed to open the commissioning window: %lx", err.Format());
    return err;
  }
  // Seconds become milliseconds in 32 bits: 180 s gives 180000, and 4294967 s is the longest
  // timeout that fits.
  ReturnErrorOnFailure(DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(timeout.count() * 1000u),
                                                             HandleCommissioningWindowTimeout, this));
  mWindowStatus = CommissioningWindowStatusEnum::kBasicWindowOpen;
  // Failed attempts are counted per window, so each opening starts again from zero.
  mFailedCommissioningAttempts = 0;
  ChipLogProgress(AppServer, "Commissioning window open for %lu s", static_cast<unsigned long>(timeout.count()));
  return CHIP_NO_ERROR;
}

// May be called with no window open: the timer and the PASE session are cleared regardless, and
// only the log line depends on the status.
void CommissioningWindowManager::CloseCommissioningWindow() {
  DeviceLayer::SystemLayer().CancelTimer(HandleCommissioningWindowTimeout, this);
  mPASESession.Clear();
  if (mWindowStatus != CommissioningWindowStatusEnum::kWindowNotOpen) {
    ChipLogProgress(AppServer, "Commissioning window closed");
  }
  mWindowStatus = CommissioningWindowStatusEnum::kWindowNotOpen;
}

// The attempt that brings the count up to the limit closes the window itself.
void CommissioningWindowManager::OnSessionEstablishmentError() {
  if (++mFailedCommissioningAttempts >= kMaxFailedCommissioningAttempts) {
    ChipLogError(AppServer, "Too many failed PASE attempts");
    CloseCommissioningWindow();
  }
}

void CommissioningWindowManager::HandleCommissioningWindowTimeout(System::Layer*, void* context) {
  auto* manager = static_cast<CommissioningWindowManager*>(context);
  // A commissioning under way keeps going until its fail-safe ends.
  manager->CloseCommissioningWindow();
}

}  // namespace chip
