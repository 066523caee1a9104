// The node's fabrics: one entry per commissioner that added the node, kept
// in the server's storage (an index list and one record per fabric), with
// observers told of removals, commits and updates.
#pragma once

#include <stdint.h>

#include "app/util/attribute-storage.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {

constexpr FabricIndex kUndefinedFabricIndex = 0;
constexpr uint8_t kMaxValidFabricIndex = 0xFE;

struct FabricInfo {
  FabricIndex fabricIndex = kUndefinedFabricIndex;
  uint64_t fabricId = 0;
  NodeId nodeId = 0;
  VendorId vendorId = 0;
  char label[33] = {};
};

class FabricTable {
 public:
  static constexpr uint8_t kMaxFabrics = 5;  // SupportedFabrics

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void FabricWillBeRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
      (void)fabricTable;
      (void)fabricIndex;
    }
    virtual void OnFabricRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
      (void)fabricTable;
      (void)fabricIndex;
    }
    virtual void OnFabricCommitted(const FabricTable& fabricTable, FabricIndex fabricIndex) {
      (void)fabricTable;
      (void)fabricIndex;
    }
    virtual void OnFabricUpdated(const FabricTable& fabricTable, FabricIndex fabricIndex) {
      (void)fabricTable;
      (void)fabricIndex;
    }
    Delegate* next = nullptr;
  };

  // Loads the fabrics kept in `storage`.
  CHIP_ERROR Init(PersistentStorageDelegate* storage);
  CHIP_ERROR AddFabricDelegate(Delegate* delegate);

  uint8_t FabricCount() const;
  const FabricInfo* FindFabricWithIndex(FabricIndex fabricIndex) const;

  // A new fabric, pending until CommitPendingFabricData (the fail-safe's
  // success) or dropped by RevertPendingFabricData (its expiry).
  CHIP_ERROR AddNewPendingFabric(uint64_t fabricId, NodeId nodeId, VendorId vendorId, FabricIndex* outIndex);
  bool HasPendingFabric() const { return mPending.fabricIndex != kUndefinedFabricIndex; }
  CHIP_ERROR CommitPendingFabricData();
  void RevertPendingFabricData();

  CHIP_ERROR Delete(FabricIndex fabricIndex);
  void DeleteAllFabrics();

 private:
  CHIP_ERROR StoreIndexList();
  FabricIndex NextFreeIndex() const;

  PersistentStorageDelegate* mStorage = nullptr;
  FabricInfo mFabrics[kMaxFabrics];
  FabricInfo mPending;
  Delegate* mDelegates = nullptr;
  FabricIndex mNextIndex = 1;
};

}  // namespace chip
