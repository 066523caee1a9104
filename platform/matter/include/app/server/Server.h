// The stack's server: its storage, fabric table, commissioning window, fail-
// safe, data model and the secure sessions of the commissioners that reach
// it. There is no IP transport here: a commissioner's messages arrive through
// the simulation's controller seam (sim/matter_net.h) and are handled on the
// stack's thread.
#pragma once

#include <stdint.h>

#include "app/util/attribute-storage.h"
#include "credentials/FabricTable.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "platform/KvsPersistentStorageDelegate.h"
#include "protocols/PASESession.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {

struct ServerInitParams {
  uint16_t operationalServicePort = 5540;
  uint16_t userDirectedCommissioningPort = 5550;
  PersistentStorageDelegate* persistentStorageDelegate = nullptr;
};

struct CommonCaseDeviceServerInitParams : public ServerInitParams {
  // Takes the platform's key-value store as the server's storage.
  CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

enum class CommissioningWindowAdvertisement : uint8_t { kAllSupported = 0, kDnssdOnly = 1 };

namespace app {
namespace Clusters {
namespace AdministratorCommissioning {
enum class CommissioningWindowStatusEnum : uint8_t {
  kWindowNotOpen = 0,
  kEnhancedWindowOpen = 1,
  kBasicWindowOpen = 2
};
}
}  // namespace Clusters
}  // namespace app

// The fail-safe a commissioner arms while it configures the node: a pending
// fabric is committed by CommissioningComplete or dropped when the timer runs
// out (kFailSafeTimerExpired).
class FailSafeContext {
 public:
  CHIP_ERROR ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiryLength);
  void DisarmFailSafe();
  // The fail-safe now guards the fabric AddNOC added.
  void SetAddNocCommandInvoked(FabricIndex fabricIndex) { mFabricIndex = fabricIndex; }
  // The timer's end, also forced (an ArmFailSafe of 0 s).
  void ForceFailSafeTimerExpiry();
  bool IsFailSafeArmed() const { return mFailSafeArmed; }
  bool IsFailSafeArmed(FabricIndex accessingFabricIndex) const {
    return mFailSafeArmed && mFabricIndex == accessingFabricIndex;
  }

 private:
  static void HandleFailSafeTimer(System::Layer* layer, void* context);
  bool mFailSafeArmed = false;
  FabricIndex mFabricIndex = kUndefinedFabricIndex;
};

class CommissioningWindowManager {
 public:
  static constexpr uint8_t kMaxFailedCommissioningAttempts = 20;

  // Takes the PASE verifier, salt and iterations from the commissionable-data
  // provider and accepts PASE until `timeout` passes or commissioning ends.
  CHIP_ERROR OpenBasicCommissioningWindow(System::Clock::Seconds32 timeout,
                                          CommissioningWindowAdvertisement advertisement);
  void CloseCommissioningWindow();
  bool IsCommissioningWindowOpen() const {
    return mWindowStatus != app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum::kWindowNotOpen;
  }
  app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum CommissioningWindowStatus() const {
    return mWindowStatus;
  }
  PASESession& GetPASESession() { return mPASESession; }
  // A failed PASE attempt; the window closes after too many.
  void OnSessionEstablishmentError();

 private:
  static void HandleCommissioningWindowTimeout(System::Layer* layer, void* context);
  app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum mWindowStatus =
      app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum::kWindowNotOpen;
  uint8_t mFailedCommissioningAttempts = 0;
  PASESession mPASESession;
};

class Server {
 public:
  static Server& GetInstance();

  // Keeps the storage, loads the fabric table, configures the data model
  // (data versions, persisted values, the clusters' start-up), prepares the
  // commissioning window and starts taking the commissioners' messages.
  CHIP_ERROR Init(const ServerInitParams& initParams);
  bool IsInitialized() const { return mInitialized; }

  FabricTable& GetFabricTable() { return mFabrics; }
  CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindowManager; }
  FailSafeContext& GetFailSafeContext() { return mFailSafeContext; }
  PersistentStorageDelegate& GetPersistentStorage() { return *mDeviceStorage; }

  // Schedules, on the stack's thread: every fabric deleted, the server
  // reported as shutting down, the configuration's factory reset. Any thread.
  void ScheduleFactoryReset();

  // The session the commissioner's messages come on, and its end.
  struct SecureSession {
    uint16_t id = 0;   // 0: none
    uint8_t type = 0;  // 1 PASE, 2 CASE
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    NodeId peerNodeId = 0;
  };
  const SecureSession* FindSession(uint16_t id) const;
  uint16_t AllocateSessionId();
  // Replaces the oldest session when every slot is taken.
  void AddSession(const SecureSession& session);
  void ExpireSessionsOfType(uint8_t type);
  void ExpireSessionsOfFabric(FabricIndex fabricIndex);
  // The fabric a PASE session is commissioning (after AddNOC).
  void SetSessionFabric(uint16_t id, FabricIndex fabricIndex);

 private:
  static constexpr size_t kMaxSessions = 4;
  bool mInitialized = false;
  PersistentStorageDelegate* mDeviceStorage = nullptr;
  FabricTable mFabrics;
  CommissioningWindowManager mCommissioningWindowManager;
  FailSafeContext mFailSafeContext;
  SecureSession mSessions[kMaxSessions];
  uint16_t mNextSessionId = 1;
};

}  // namespace chip
