/*
 * Serves the labels, locales and calendar types of the device through iterators that are allocated
 * on request and freed by their own Release(). User labels live in persistent storage as one count
 * per endpoint plus one TLV record per index. The count and the records are written by separate
 * calls, and the count decides how many records an iterator visits. Storage must have been set
 * before user labels can be changed; until then the setters return CHIP_ERROR_INCORRECT_STATE.
 */
#include "DeviceInfoProviderImpl.h"

#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace DeviceLayer {

namespace {

constexpr const char* locales[] = {"en-US", "zh-CN", "ru-RU"};

// Endpoint and index are written in hexadecimal: endpoint 10 keeps its count under "g/userlbl/a"
// and its label 16 under "g/userlbl/a/10". Changing either format would orphan the labels already
// stored.
StorageKeyName CountKey(EndpointId endpoint) { return StorageKeyName::Formatted("g/userlbl/%x", endpoint); }
StorageKeyName LabelKey(EndpointId endpoint, uint32_t index) {
  return StorageKeyName::Formatted("g/userlbl/%x/%lx", endpoint, static_cast<unsigned long>(index));
}

// Copies at most room - 1 characters and adds the terminating zero, which a CharSpan does not
// carry. With room 17, a text of 20 characters is cut to 16 and the zero goes to out[16]. The room
// must be at least 1, or the subtraction wraps.
void CopyText(char* out, size_t room, CharSpan text) {
  const size_t n = text.size() < room - 1 ? text.size() : room - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

DeviceInfoProviderImpl& DeviceInfoProviderImpl::GetDefaultInstance() {
  static DeviceInfoProviderImpl sInstance;
  return sInstance;
}

namespace QZT {
DeviceInfoProvider* GetDeviceInfoProvider() { return &DeviceInfoProviderImpl::GetDefaultInstance(); }
}  // namespace QZT

// Allocated on the platform heap, so the caller has to give it back with Release(). The same holds
// for the other three iterators.
DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId endpoint) {
  return Platform::New<FixedLabelIteratorImpl>(endpoint);
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
  return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
  return Platform::New<SupportedLocalesIteratorImpl>();
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
  return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  // The count is stored as four bytes, so a larger value is refused rather than cut.
  if (val > UINT32_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
  const uint32_t count = static_cast<uint32_t>(val);
  // Only the count changes here; label records beyond a smaller count stay in storage until
  // DeleteUserLabelAt() removes them.
  return mStorage->SyncSetKeyValue(CountKey(endpoint).KeyName(), &count, sizeof count);
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  uint32_t count = 0;
  // Goes in as the room in the buffer and comes back as the length read, which is what the check
  // below compares.
  uint16_t size = sizeof count;
  const CHIP_ERROR err = mStorage->SyncGetKeyValue(CountKey(endpoint).KeyName(), &count, size);
  if (err == CHIP_NO_ERROR) {
    // A count is exactly four bytes.
    if (size != sizeof count) return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    val = count;
  }
  // An endpoint without a stored count gives the storage error here, and val is left as it was.
  return err;
}

// Writes the one record for this index, replacing an earlier one, and leaves the count alone. The
// label is seen by an iterator only when its index is below the stored count.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  if (index > UINT32_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
  // Longer names or values would be cut on reading: refused here instead.
  if (userLabel.label.size() > kMaxLabelNameLength || userLabel.value.size() > kMaxLabelValueLength) {
    return CHIP_ERROR_INVALID_ARGUMENT;
  }
  uint8_t buf[kUserLabelTLVMaxSize];
  TLV::TLVWriter writer;
  writer.Init(buf, sizeof buf);
  TLV::TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
  // Name first, then value: DecodeUserLabel() reads the two in this order and rejects any other.
  ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(kLabelNameTag), userLabel.label));
  ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(kLabelValueTag), userLabel.value));
  ReturnErrorOnFailure(writer.EndContainer(outer));
  return mStorage->SyncSetKeyValue(LabelKey(endpoint, static_cast<uint32_t>(index)).KeyName(), buf,
                                   static_cast<uint16_t>(writer.GetLengthWritten()));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  return mStorage->SyncDeleteKeyValue(LabelKey(endpoint, static_cast<uint32_t>(index)).KeyName());
}

// The name and value spans point into the input data, so that buffer must outlive them.
bool DeviceInfoProviderImpl::DecodeUserLabel(const uint8_t* data, size_t size, CharSpan& name, CharSpan& value) {
  TLV::TLVReader reader;
  reader.Init(data, size);
  TLV::TLVType outer;
  if (reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()) != CHIP_NO_ERROR) return false;
  if (reader.EnterContainer(outer) != CHIP_NO_ERROR) return false;
  if (reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(kLabelNameTag)) != CHIP_NO_ERROR) return false;
  if (reader.Get(name) != CHIP_NO_ERROR) return false;
  if (reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(kLabelValueTag)) != CHIP_NO_ERROR) return false;
  if (reader.Get(value) != CHIP_NO_ERROR) return false;
  // Extra elements after the value make the record invalid.
  if (reader.VerifyEndOfContainer() != CHIP_NO_ERROR) return false;
  return reader.ExitContainer(outer) == CHIP_NO_ERROR;
}

DeviceInfoProviderImpl::UserLabelIteratorImpl::UserLabelIteratorImpl(DeviceInfoProviderImpl& provider,
                                                                     EndpointId endpoint)
    : mProvider(provider), mEndpoint(endpoint) {
  size_t total = 0;
  // The count is read once, when the iterator is made, so later changes to it do not affect this
  // iteration. An unreadable or missing count is treated as no labels.
  mTotal = provider.GetUserLabelLength(endpoint, total) == CHIP_NO_ERROR ? total : 0;
}

bool DeviceInfoProviderImpl::UserLabelIteratorImpl::Next(UserLabelType& output) {
  if (mIndex >= mTotal || mProvider.Storage() == nullptr) return false;
  uint8_t buf[kUserLabelTLVMaxSize];
  uint16_t size = sizeof buf;
  if (mProvider.Storage()->SyncGetKeyValue(LabelKey(mEndpoint, static_cast<uint32_t>(mIndex)).KeyName(), buf, size) !=
      CHIP_NO_ERROR) {
    // The index has not moved, so another call tries the same label again; a missing record
    // therefore ends the iteration even if later ones exist.
    return false;
  }
  CharSpan name, value;
  if (!DecodeUserLabel(buf, size, name, value)) return false;
  // The decoded spans point into buf, which ends with this call, so the text is copied into the
  // iterator. The output stays valid until the next successful Next() or until Release().
  CopyText(mUserLabelNameBuf, sizeof mUserLabelNameBuf, name);
  CopyText(mUserLabelValueBuf, sizeof mUserLabelValueBuf, value);
  output.label = CharSpanFromCString(mUserLabelNameBuf);
  output.value = CharSpanFromCString(mUserLabelValueBuf);
  ++mIndex;
  return true;
}

size_t DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Count() { return sizeof locales / sizeof locales[0]; }

bool DeviceInfoProviderImpl::SupportedLocalesIteratorImpl::Next(CharSpan& output) {
  // A locale too long for the buffer ends the iteration instead of being handed out cut.
  if (mIndex >= Count() || strlen(locales[mIndex]) > kMaxActiveLocaleLength) return false;
  CopyText(mActiveLocaleBuf, sizeof mActiveLocaleBuf, CharSpanFromCString(locales[mIndex]));
  output = CharSpanFromCString(mActiveLocaleBuf);
  ++mIndex;
  return true;
}

bool DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl::Next(CalendarType& output) {
  // The index serves as a flag: 0 before the single entry has been given, 1 afterwards.
  if (mIndex != 0) return false;
  output = CalendarType::kGregorian;
  ++mIndex;
  return true;
}

}  // namespace DeviceLayer
}  // namespace chip
