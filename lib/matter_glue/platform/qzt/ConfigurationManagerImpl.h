// The configuration manager of this system: the generic one over
// SilabsConfig, with boot counting, operational hours, the software version
// and factory reset.
#pragma once

#include "SilabsConfig.h"
#include "platform/internal/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {

// The counters go through SilabsConfig on each call and nothing is cached here, so a value read
// back is whatever the store holds at that moment. The software version comes from a constant
// instead.
class ConfigurationManagerImpl : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
 public:
  using Key = Internal::SilabsConfig::Key;
  using SilabsConfig = Internal::SilabsConfig;

  static ConfigurationManagerImpl& GetDefaultInstance();

  // The generic Init() runs first, and its failure is returned before the boot count is touched. A
  // failure to store the new count is ignored, so a counter cannot keep the stack from starting.
  CHIP_ERROR Init() override;
  CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
  // Prints the same constant as GetSoftwareVersion() in decimal, so version 3 gives "3"; the two
  // cannot drift apart.
  CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
  CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override;
  // A missing count is returned as the store's error, unlike the operational hours, which then
  // read as zero.
  CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
  CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override;
  CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
  CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
  CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
  // Called from a thread that does not hold the stack lock, this normally returns before the erase
  // has run, since the work is only queued.
  void InitiateFactoryReset() override;
  bool CanFactoryReset() override { return true; }
  // Only the low eight bits of the key select the counter: 0x0102 and 0x0002 both reach counter
  // 0x02.
  CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) override;
  CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) override;
  void RunConfigUnitTest() override {}

  // The typed accesses, unchanged from SilabsConfig.
  CHIP_ERROR ReadConfigValue(Key key, bool& val) { return SilabsConfig::ReadConfigValue(key, val); }
  CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) { return SilabsConfig::ReadConfigValue(key, val); }
  CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) { return SilabsConfig::ReadConfigValue(key, val); }
  CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
  }
  CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) {
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
  }
  CHIP_ERROR WriteConfigValue(Key key, bool val) { return SilabsConfig::WriteConfigValue(key, val); }
  CHIP_ERROR WriteConfigValue(Key key, uint32_t val) { return SilabsConfig::WriteConfigValue(key, val); }
  CHIP_ERROR WriteConfigValue(Key key, uint64_t val) { return SilabsConfig::WriteConfigValue(key, val); }
  CHIP_ERROR WriteConfigValueStr(Key key, const char* str) { return SilabsConfig::WriteConfigValueStr(key, str); }
  CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
  }
  CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
  }

 private:
  // Adds one to the stored count. With no count in the store it starts from 0 and writes 1; a
  // stored 7 becomes 8.
  CHIP_ERROR IncreaseBootCount();
  // Static so that it can be handed to ScheduleWork() as a plain function; the argument is unused.
  // Each round erases both the configuration and the key-value partition, even when the first of
  // them fails, and the first round without an error ends the work.
  static void DoFactoryReset(intptr_t arg);
};

ConfigurationManagerImpl& ConfigurationMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
