// The device layer's configuration manager: the device's persistent
// configuration and identity values. The platform provides the instance.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {

// Abstract interface through which the device layer reads and stores configuration, identity and
// commissioning values. It holds no state: ConfigurationMgr() hands out the platform's
// implementation, and calls reach it by virtual dispatch. Most getters deliver the value through a
// reference or caller's buffer and report the outcome as a CHIP_ERROR, so check that before using
// the output.
class ConfigurationManager {
 public:
  static constexpr size_t kMaxUniqueIDLength = 32;
  static constexpr size_t kMaxMACAddressLength = 8;
  static constexpr size_t kMaxCommissionableDeviceNameLength = 32;

  virtual ~ConfigurationManager() = default;

  virtual CHIP_ERROR Init() = 0;
  // No size is passed, so the implementation cannot check the room; the caller must supply a
  // buffer large enough for the address.
  virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
  virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
  virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
  virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
  virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
  virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
  virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
  virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
  virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
  // The length travels separately here, whereas GetUniqueId() is given only the buffer's size and
  // has no output for a length.
  virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
  virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) = 0;
  virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) = 0;
  virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) = 0;
  virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) = 0;
  // The plain bool queries have no error channel, unlike GetFailSafeArmed(), which keeps a failed
  // read distinct from false.
  virtual bool IsCommissionableDeviceTypeEnabled() = 0;
  virtual bool IsCommissionableDeviceNameEnabled() = 0;
  virtual bool IsFullyProvisioned() = 0;
  virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
  virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
  virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
  virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
  // `codeLen` returns the code's length separately from the buffer's capacity in `bufSize`.
  virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
  virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
  virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(uint32_t& seconds) = 0;
  virtual CHIP_ERROR SetFirmwareBuildChipEpochTime(uint32_t seconds) = 0;
  // Returns nothing, so a caller learns of no failure here; CanFactoryReset() is the separate
  // query.
  virtual void InitiateFactoryReset() = 0;
  virtual bool CanFactoryReset() = 0;
  // Keys are 32-bit numbers here, not the strings that PersistentStorageDelegate takes.
  virtual CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) = 0;
  virtual CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) = 0;
  virtual void RunConfigUnitTest() = 0;
};

// The platform's instance.
ConfigurationManager& ConfigurationMgr();

}  // namespace DeviceLayer
}  // namespace chip
