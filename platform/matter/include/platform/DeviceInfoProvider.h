// Labels, locales and calendar types of the device, for the label and
// localisation clusters. User labels live in the persistent storage given
// with SetStorageDelegate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/support/Span.h"

namespace chip {

using EndpointId = uint16_t;

namespace app {
namespace Clusters {
namespace TimeFormatLocalization {
// The explicit numbers are the values a client sees over the cluster, so a new calendar needs its
// own number and existing ones must not be reordered.
enum class CalendarTypeEnum : uint8_t {
  kBuddhist = 0,
  kChinese = 1,
  kCoptic = 2,
  kEthiopian = 3,
  kGregorian = 4,
  kHebrew = 5,
  kIndian = 6,
  kIslamic = 7,
  kJapanese = 8,
  kKorean = 9,
  kPersian = 10,
  kTaiwanese = 11,
};
}  // namespace TimeFormatLocalization
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// Nothing in this header checks a label or locale against these limits; an implementation that
// copies into fixed buffers has to do so itself.
static constexpr size_t kMaxLabelNameLength = 16;
static constexpr size_t kMaxLabelValueLength = 16;
static constexpr size_t kMaxActiveLocaleLength = 35;

class DeviceInfoProvider {
 public:
  // The caller loops on Next until it returns false, then hands the iterator back with Release
  // rather than delete, which leaves each implementation free to choose how iterators are
  // allocated.
  template <typename T>
  class Iterator {
   public:
    virtual ~Iterator() = default;
    virtual size_t Count() = 0;
    virtual bool Next(T& item) = 0;
    virtual void Release() = 0;
  };

  // Both spans only point at text held elsewhere, so that text must outlive every use of the
  // label.
  struct LabelType {
    CharSpan label;
    CharSpan value;
  };
  using FixedLabelType = LabelType;
  using UserLabelType = LabelType;
  using CalendarType = app::Clusters::TimeFormatLocalization::CalendarTypeEnum;

  using FixedLabelIterator = Iterator<FixedLabelType>;
  using UserLabelIterator = Iterator<UserLabelType>;
  using SupportedLocalesIterator = Iterator<CharSpan>;
  using SupportedCalendarTypesIterator = Iterator<CalendarType>;

  DeviceInfoProvider() = default;
  virtual ~DeviceInfoProvider() = default;

  // Keeps the bare pointer without taking ownership, so the storage must outlive the provider or
  // be replaced first.
  void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

  virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
  virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
  virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
  virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

  // The list is addressed by index, and its length is set by a separate call, so rewriting a whole
  // list through this interface is a series of steps that can fail part way.
  virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
  virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;
  virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
  virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;

 protected:
  // Null until SetStorageDelegate is called, so an implementation that persists labels must check
  // it or rely on that call coming first.
  PersistentStorageDelegate* mStorage = nullptr;
};

DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
