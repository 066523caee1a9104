// The fabric table over the server's storage: "g/fidx" holds the indices in
// use, "f/<index>/m" each fabric's identity as TLV.
#include "credentials/FabricTable.h"

#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace {

// Keeps the node's fabrics in fixed slots in memory and mirrors them to storage as one record per
// fabric plus a list of the indices. Init loads them and must run before fabrics are added. A new
// fabric is first held as pending in memory, then CommitPendingFabricData stores it and puts it
// into a slot, or RevertPendingFabricData forgets it. Slots with the undefined index are free, so
// searches have to keep that index out. Linked delegates are told of commits and removals.
constexpr char kIndexListKey[] = "g/fidx";

// The index is written in hexadecimal: fabric 10 is kept under "f/a/m" and fabric 16 under
// "f/10/m".
StorageKeyName FabricKey(FabricIndex index) {
  return StorageKeyName::Formatted("f/%x/m", static_cast<unsigned>(index));
}

// The order of the elements is part of the stored format, since DecodeFabric expects tags 0 to 3
// in just this sequence. A change here makes records already stored unreadable unless the decoder
// still accepts the old form.
CHIP_ERROR EncodeFabric(const FabricInfo& f, uint8_t* buffer, size_t size, size_t* length) {
  TLV::TLVWriter writer;
  writer.Init(buffer, size);
  TLV::TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
  ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint64_t>(f.fabricId)));
  ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), static_cast<uint64_t>(f.nodeId)));
  ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), static_cast<uint64_t>(f.vendorId)));
  ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(3), f.label));
  ReturnErrorOnFailure(writer.EndContainer(outer));
  *length = writer.GetLengthWritten();
  return CHIP_NO_ERROR;
}

CHIP_ERROR DecodeFabric(const uint8_t* data, size_t length, FabricInfo& f) {
  TLV::TLVReader reader;
  reader.Init(data, length);
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  TLV::TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  uint64_t v = 0;
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, TLV::ContextTag(0)));
  ReturnErrorOnFailure(reader.Get(v));
  f.fabricId = v;
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, TLV::ContextTag(1)));
  ReturnErrorOnFailure(reader.Get(v));
  f.nodeId = v;
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, TLV::ContextTag(2)));
  ReturnErrorOnFailure(reader.Get(v));
  // Tested before the cast, which would otherwise cut a larger number down to another vendor's id.
  VerifyOrReturnError(v <= 0xFFFF, CHIP_ERROR_INVALID_ARGUMENT);
  f.vendorId = static_cast<VendorId>(v);
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(3)));
  CharSpan label;
  ReturnErrorOnFailure(reader.Get(label));
  // Strictly less, to keep one byte for the terminating zero written below.
  VerifyOrReturnError(label.size() < sizeof f.label, CHIP_ERROR_INVALID_ARGUMENT);
  memcpy(f.label, label.data(), label.size());
  f.label[label.size()] = 0;
  ReturnErrorOnFailure(reader.VerifyEndOfContainer());
  return reader.ExitContainer(outer);
}

}  // namespace

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
  VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  mStorage = storage;
  // Init may run again: slots and the pending fabric start empty, while the linked delegates stay.
  for (FabricInfo& f : mFabrics) f = FabricInfo();
  mPending = FabricInfo();
  uint8_t indices[kMaxFabrics + 1] = {};
  uint16_t size = sizeof indices;
  const CHIP_ERROR err = mStorage->SyncGetKeyValue(kIndexListKey, indices, size);
  if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
  ReturnErrorOnFailure(err);
  // [next index, index...]
  VerifyOrReturnError(size >= 1 && size <= kMaxFabrics + 1, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
  mNextIndex = indices[0];
  size_t slot = 0;
  for (uint16_t i = 1; i < size; ++i) {
    const FabricIndex index = indices[i];
    // The undefined index marks a free slot, so loading it would produce a fabric that no lookup
    // finds.
    if (index == kUndefinedFabricIndex || index > kMaxValidFabricIndex) continue;
    uint8_t record[96];
    uint16_t length = sizeof record;
    const StorageKeyName key = FabricKey(index);
    FabricInfo f;
    // A fabric whose record cannot be read is not used.
    if (mStorage->SyncGetKeyValue(key.KeyName(), record, length) != CHIP_NO_ERROR ||
        DecodeFabric(record, length, f) != CHIP_NO_ERROR) {
      continue;
    }
    // The record does not hold its own index; the index comes from the list entry that led to the
    // key.
    f.fabricIndex = index;
    // The size check above allows at most kMaxFabrics entries, so slot stays within the array.
    // Skipped entries leave no gaps.
    mFabrics[slot++] = f;
  }
  // A stored next index outside the valid range would be handed out by NextFreeIndex as it stands,
  // so counting restarts at 1.
  if (mNextIndex == kUndefinedFabricIndex || mNextIndex > kMaxValidFabricIndex) mNextIndex = 1;
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
  VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // Linking the same delegate twice would point its next at itself or at an earlier entry and make
  // the list endless. A repeated call therefore succeeds without a change.
  for (Delegate* d = mDelegates; d != nullptr; d = d->next) {
    if (d == delegate) return CHIP_NO_ERROR;
  }
  // The link lives inside the delegate, so the delegate must outlive its place in the list. New
  // ones go to the front and are called first.
  delegate->next = mDelegates;
  mDelegates = delegate;
  return CHIP_NO_ERROR;
}

uint8_t FabricTable::FabricCount() const {
  uint8_t n = 0;
  for (const FabricInfo& f : mFabrics) {
    if (f.fabricIndex != kUndefinedFabricIndex) ++n;
  }
  return n;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex fabricIndex) const {
  // Without this test the undefined index would match the first free slot.
  if (fabricIndex == kUndefinedFabricIndex) return nullptr;
  for (const FabricInfo& f : mFabrics) {
    if (f.fabricIndex == fabricIndex) return &f;
  }
  return nullptr;
}

// Starts at mNextIndex rather than at 1, so the index of a removed fabric is not reused at once.
// With mNextIndex 3 and fabrics 3 and 4 in use it returns 5. After the highest valid index it goes
// on at 1, and the try count ends the search when all are taken.
FabricIndex FabricTable::NextFreeIndex() const {
  FabricIndex candidate = mNextIndex;
  for (int tries = 0; tries < kMaxValidFabricIndex; ++tries) {
    if (FindFabricWithIndex(candidate) == nullptr) return candidate;
    candidate = candidate >= kMaxValidFabricIndex ? 1 : static_cast<FabricIndex>(candidate + 1);
  }
  return kUndefinedFabricIndex;
}

CHIP_ERROR FabricTable::AddNewPendingFabric(uint64_t fabricId, NodeId nodeId, VendorId vendorId,
                                            FabricIndex* outIndex) {
  VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
  // One pending fabric at a time; it has to be committed or reverted before the next.
  VerifyOrReturnError(!HasPendingFabric(), CHIP_ERROR_INCORRECT_STATE);
  VerifyOrReturnError(FabricCount() < kMaxFabrics, CHIP_ERROR_NO_MEMORY);
  for (const FabricInfo& f : mFabrics) {
    if (f.fabricIndex != kUndefinedFabricIndex && f.fabricId == fabricId) return CHIP_ERROR_DUPLICATE_KEY_ID;
  }
  const FabricIndex index = NextFreeIndex();
  VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);
  // Held apart from the slots: FindFabricWithIndex and FabricCount do not see it, and nothing is
  // stored before the commit.
  mPending = FabricInfo();
  mPending.fabricIndex = index;
  mPending.fabricId = fabricId;
  mPending.nodeId = nodeId;
  mPending.vendorId = vendorId;
  if (outIndex != nullptr) *outIndex = index;
  return CHIP_NO_ERROR;
}

// Writes the next index followed by those in use: with fabrics 1 and 2 and next index 3 the bytes
// are 3, 1, 2. The array has room for the leading byte and a full table.
CHIP_ERROR FabricTable::StoreIndexList() {
  uint8_t indices[kMaxFabrics + 1] = {mNextIndex};
  uint16_t size = 1;
  for (const FabricInfo& f : mFabrics) {
    if (f.fabricIndex != kUndefinedFabricIndex) indices[size++] = f.fabricIndex;
  }
  return mStorage->SyncSetKeyValue(kIndexListKey, indices, size);
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
  VerifyOrReturnError(HasPendingFabric(), CHIP_ERROR_INCORRECT_STATE);
  FabricInfo* slot = nullptr;
  for (FabricInfo& f : mFabrics) {
    if (f.fabricIndex == kUndefinedFabricIndex) {
      slot = &f;
      break;
    }
  }
  VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
  uint8_t record[96];
  size_t length = 0;
  ReturnErrorOnFailure(EncodeFabric(mPending, record, sizeof record, &length));
  const StorageKeyName key = FabricKey(mPending.fabricIndex);
  // The record first, then the list that makes it count.
  ReturnErrorOnFailure(mStorage->SyncSetKeyValue(key.KeyName(), record, static_cast<uint16_t>(length)));
  *slot = mPending;
  // Copied because mPending is cleared before the delegates are told.
  const FabricIndex index = mPending.fabricIndex;
  mNextIndex = index >= kMaxValidFabricIndex ? 1 : static_cast<FabricIndex>(index + 1);
  mPending = FabricInfo();
  const CHIP_ERROR err = StoreIndexList();
  // Without the list entry the next Init would not load the record, so slot and record are taken
  // back. The pending fabric is already cleared by now and must be added again.
  if (err != CHIP_NO_ERROR) {
    *slot = FabricInfo();
    (void)mStorage->SyncDeleteKeyValue(key.KeyName());
    return err;
  }
  // Runs once both record and list are stored. The link is read after the call, so a delegate must
  // not destroy itself in it.
  for (Delegate* d = mDelegates; d != nullptr; d = d->next) d->OnFabricCommitted(*this, index);
  return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() { mPending = FabricInfo(); }

CHIP_ERROR FabricTable::Delete(FabricIndex fabricIndex) {
  FabricInfo* found = nullptr;
  for (FabricInfo& f : mFabrics) {
    // The undefined index would otherwise match free slots and report a removal that never took
    // place.
    if (fabricIndex != kUndefinedFabricIndex && f.fabricIndex == fabricIndex) found = &f;
  }
  VerifyOrReturnError(found != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // Called while the fabric can still be looked up, so that delegates can read its data;
  // OnFabricRemoved below comes when it is gone.
  for (Delegate* d = mDelegates; d != nullptr; d = d->next) d->FabricWillBeRemoved(*this, fabricIndex);
  *found = FabricInfo();
  // The list goes first, the reverse of the commit: if the run ends between the two writes, a
  // leftover record remains that no list entry names. An error here is returned, but the fabric is
  // already gone from memory.
  const CHIP_ERROR err = StoreIndexList();
  const StorageKeyName key = FabricKey(fabricIndex);
  (void)mStorage->SyncDeleteKeyValue(key.KeyName());
  for (Delegate* d = mDelegates; d != nullptr; d = d->next) d->OnFabricRemoved(*this, fabricIndex);
  return err;
}

void FabricTable::DeleteAllFabrics() {
  RevertPendingFabricData();
  for (FabricInfo& f : mFabrics) {
    // Delete takes the index by value, so clearing this slot inside it does not change the index
    // it works with.
    if (f.fabricIndex != kUndefinedFabricIndex) (void)Delete(f.fabricIndex);
  }
}

}  // namespace chip
