// The device-info provider of this system: no fixed labels, user labels in
// the persistent storage (TLV records), three locales, the Gregorian calendar.
#pragma once

#include "lib/support/CHIPMem.h"
#include "platform/DeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {

// One shared instance serves as the provider, while each iterator is a separate heap object with
// its own position, so several iterations can run side by side.
class DeviceInfoProviderImpl : public DeviceInfoProvider {
 public:
  static DeviceInfoProviderImpl& GetDefaultInstance();

  FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
  UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
  SupportedLocalesIterator* IterateSupportedLocales() override;
  SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

  CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
  CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;
  // Sets how many labels an iterator will visit, without creating or removing any label.
  CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
  CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;

  // The longest stored label: a structure of two 16-character strings.
  static constexpr size_t kUserLabelTLVMaxSize = 42;
  // These tags are part of the stored format. Writer and decoder share them, and a changed value
  // would make existing records undecodable.
  static constexpr uint8_t kLabelNameTag = 0;
  static constexpr uint8_t kLabelValueTag = 1;

  // Decodes one stored label; false for anything but the structure of
  // name and value strings.
  static bool DecodeUserLabel(const uint8_t* data, size_t size, CharSpan& name, CharSpan& value);

  // An iterator that is empty for every endpoint; the endpoint and index it holds have no effect
  // on the result.
  class FixedLabelIteratorImpl : public FixedLabelIterator {
   public:
    explicit FixedLabelIteratorImpl(EndpointId endpoint) : mEndpoint(endpoint) {}
    size_t Count() override { return 0; }
    bool Next(FixedLabelType&) override { return false; }
    // The object deletes itself, so it must come from Platform::New and must not be touched after
    // this call.
    void Release() override { Platform::Delete(this); }

   private:
    EndpointId mEndpoint;
    size_t mIndex = 0;
  };

  // Keeps a reference to the provider and reads one record from its storage per Next(), so the
  // provider has to outlive it.
  class UserLabelIteratorImpl : public UserLabelIterator {
   public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint);
    size_t Count() override { return mTotal; }
    bool Next(UserLabelType& output) override;
    void Release() override { Platform::Delete(this); }

   private:
    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint = 0;
    size_t mIndex = 0;
    // The number of labels stored when the iterator was made; mIndex runs from 0 up to it.
    size_t mTotal = 0;
    // One character more than the longest label, for the terminating zero. The spans given out by
    // Next() point into these two buffers.
    char mUserLabelNameBuf[kMaxLabelNameLength + 1] = {};
    char mUserLabelValueBuf[kMaxLabelValueLength + 1] = {};
  };

  class SupportedLocalesIteratorImpl : public SupportedLocalesIterator {
   public:
    size_t Count() override;
    bool Next(CharSpan& output) override;
    void Release() override { Platform::Delete(this); }

   private:
    size_t mIndex = 0;
    // Holds the locale last returned; the next successful Next() overwrites it.
    char mActiveLocaleBuf[kMaxActiveLocaleLength + 1] = {};
  };

  class SupportedCalendarTypesIteratorImpl : public SupportedCalendarTypesIterator {
   public:
    size_t Count() override { return 1; }
    bool Next(CalendarType& output) override;
    void Release() override { Platform::Delete(this); }

   private:
    size_t mIndex = 0;
  };

 private:
  // Lets the user-label iterator reach the storage. It is null until a storage has been set, which
  // Next() checks.
  PersistentStorageDelegate* Storage() const { return mStorage; }
};

namespace QZT {
DeviceInfoProvider* GetDeviceInfoProvider();
}  // namespace QZT

}  // namespace DeviceLayer
}  // namespace chip
