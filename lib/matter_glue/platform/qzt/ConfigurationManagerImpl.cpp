#include "ConfigurationManagerImpl.h"

#include <stdio.h>

#include "KeyValueStoreManagerImpl.h"
#include "lib/support/CodeUtils.h"
#include "PlatformManagerImpl.h"

namespace chip {
namespace DeviceLayer {

namespace {
constexpr uint32_t kSoftwareVersion = 3;
constexpr uint32_t kFactoryResetAttempts = 3;
}  // namespace

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
  static ConfigurationManagerImpl sInstance;
  return sInstance;
}

ConfigurationManager& ConfigurationMgr() { return ConfigurationManagerImpl::GetDefaultInstance(); }
ConfigurationManagerImpl& ConfigurationMgrImpl() { return ConfigurationManagerImpl::GetDefaultInstance(); }

CHIP_ERROR ConfigurationManagerImpl::Init() {
  ReturnErrorOnFailure(Internal::GenericConfigurationManagerImpl<SilabsConfig>::Init());
  (void)IncreaseBootCount();
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
  uint32_t count = 0;
  if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount)) (void)GetRebootCount(count);
  return StoreRebootCount(count + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
  return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::StoreRebootCount(uint32_t rebootCount) {
  return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
  // Zero hours only when the store says there is no count: a store that
  // cannot answer would otherwise restart the count from nothing.
  const CHIP_ERROR found = SilabsConfig::FindConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours);
  if (found == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
    totalOperationalHours = 0;
    return CHIP_NO_ERROR;
  }
  ReturnErrorOnFailure(found);
  return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
  return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
  bootReason = 0;  // unspecified
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& softwareVer) {
  softwareVer = kSoftwareVersion;
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
  snprintf(buf, bufSize, "%zu", static_cast<size_t>(kSoftwareVersion));
  return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t*) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

// The stack asks for the reset from its own thread, in the work that has just
// removed the fabrics: the erase is done there at once, so that no other work
// (a frame of the main processor) runs between the two halves and a full
// event queue cannot drop the second. From another thread it is work on the
// Matter thread, or done under the stack lock when the queue is full.
void ConfigurationManagerImpl::InitiateFactoryReset() {
  if (PlatformMgr().IsChipStackLockedByCurrentThread()) {
    DoFactoryReset(0);
    return;
  }
  if (PlatformMgr().ScheduleWork(DoFactoryReset) == CHIP_NO_ERROR) return;
  PlatformMgr().LockChipStack();
  DoFactoryReset(0);
  PlatformMgr().UnlockChipStack();
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
  ChipLogProgress(DeviceLayer, "Performing factory reset");
  // A store call that fails now and then must not leave half a device
  // behind while the reset counts as done: the whole erase is tried again.
  for (uint32_t attempt = 0; attempt < kFactoryResetAttempts; ++attempt) {
    CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    const CHIP_ERROR kvs = PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
    if (kvs != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(kvs));
    if (err == CHIP_NO_ERROR && kvs == CHIP_NO_ERROR) return;
  }
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint32_t key, uint32_t& value) {
  return SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint32_t key, uint32_t value) {
  return SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

}  // namespace DeviceLayer
}  // namespace chip
