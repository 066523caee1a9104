#include "ConfigurationManagerImpl.h"

#include <stdio.h>

#include "KeyValueStoreManagerImpl.h"
#include "lib/support/CodeUtils.h"
#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"

namespace chip {
namespace DeviceLayer {

namespace {
constexpr uint32_t kSoftwareVersion = 3;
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
  if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
    totalOperationalHours = 0;
    return CHIP_NO_ERROR;
  }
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

void ConfigurationManagerImpl::InitiateFactoryReset() { (void)PlatformMgr().ScheduleWork(DoFactoryReset); }

void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
  ChipLogProgress(DeviceLayer, "Performing factory reset");
  const CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
  if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
  PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint32_t key, uint32_t& value) {
  return SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint32_t key, uint32_t value) {
  return SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

}  // namespace DeviceLayer
}  // namespace chip
