// The generic configuration manager over a platform configuration class
// `ConfigClass` (typed reads and writes of numbered keys).
#pragma once

#include <stdio.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// This device's fixed values.
inline constexpr char kCommissionableDeviceName[] = "Test Kitchen";
inline constexpr uint16_t kInitialPairingHint = 0x21;
inline constexpr uint16_t kSecondaryPairingHint = 0x24;
inline constexpr uint32_t kDeviceTypeId = 0xFFFF;
inline constexpr uint32_t kFirmwareBuildChipEpochTime = 750270532;  // seconds after 2000-01-01 00:00:00 UTC

// Persisted items go through static members of ConfigClass, which must provide the kConfigKey_
// constants, ReadConfigValue and WriteConfigValue for bool and uint32_t, and the two Str variants.
// The rest is answered from the constants above or refused with an error code, and a platform
// class can override it.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
 public:
  // Makes sure the device has a unique id (16 hexadecimal characters of a
  // random 64-bit number when none can be read).
  CHIP_ERROR Init() override {
    // One byte beyond the longest id, for the terminator.
    char uniqueId[kMaxUniqueIDLength + 1];
    // Any read error takes this branch, not just a missing key, and the new id is then stored
    // under the same key. When the read succeeds, nothing is written, so the id stays the same
    // across restarts.
    if (GetUniqueId(uniqueId, sizeof uniqueId) != CHIP_NO_ERROR) {
      uint8_t random[8];
      // A failure here returns before anything is stored, so no id is made from an unfilled
      // buffer.
      ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof random));
      char text[17];
      // Each pass writes two digits and a terminator, hence the limit of 3, and the next pass
      // overwrites that terminator. Byte 0x0A becomes "0A", keeping the length fixed; the last
      // pass writes text[14] to text[16], which exactly fills the 17 bytes.
      for (size_t i = 0; i < sizeof random; ++i) snprintf(text + 2 * i, 3, "%02X", random[i]);
      // The length counts the digits without the terminator.
      ReturnErrorOnFailure(StoreUniqueId(text, 16));
    }
    return CHIP_NO_ERROR;
  }
  // This and the other unsupported getters leave their output untouched, so callers must check the
  // result.
  CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR GetSoftwareVersionString(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR GetSoftwareVersion(uint32_t& v) override {
    v = 0;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetRebootCount(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR GetTotalOperationalHours(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR StoreTotalOperationalHours(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR GetBootReason(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  CHIP_ERROR StoreBootReason(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  // The length that was read is dropped, since this interface has no way to return it.
  CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
    size_t len = 0;
    return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, len);
  }
  CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t len) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, len);
  }
  CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override {
    // The comparison is <= because strcpy also writes the terminator: the name has 12 characters,
    // so a buffer of 12 is refused and one of 13 is enough.
    if (bufSize <= strlen(kCommissionableDeviceName)) return CHIP_ERROR_BUFFER_TOO_SMALL;
    strcpy(buf, kCommissionableDeviceName);
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetInitialPairingHint(uint16_t& hint) override {
    hint = kInitialPairingHint;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override { return EmptyText(buf, bufSize); }
  CHIP_ERROR GetSecondaryPairingHint(uint16_t& hint) override {
    hint = kSecondaryPairingHint;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override { return EmptyText(buf, bufSize); }
  CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override {
    deviceType = kDeviceTypeId;
    return CHIP_NO_ERROR;
  }
  bool IsCommissionableDeviceTypeEnabled() override { return false; }
  bool IsCommissionableDeviceNameEnabled() override { return false; }
  bool IsFullyProvisioned() override { return true; }
  // The type of val selects the bool form of ReadConfigValue; SetFailSafeArmed writes with the
  // same type under the same key, and the two must stay matched.
  CHIP_ERROR GetFailSafeArmed(bool& val) override {
    return ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
  }
  CHIP_ERROR SetFailSafeArmed(bool val) override {
    return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
  }
  // The location is kept as a 32-bit value, so it is read into a wider local first. location is
  // assigned only on success.
  CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
    uint32_t value = 0;
    ReturnErrorOnFailure(ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value));
    // Refuses a stored value that does not fit instead of truncating it: 300 would otherwise turn
    // into 44.
    if (value > UINT8_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    location = static_cast<uint8_t>(value);
    return CHIP_NO_ERROR;
  }
  // The cast selects the 32-bit form that GetRegulatoryLocation reads back.
  CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
    return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location));
  }
  // codeLen receives the length ConfigClass reports for the stored code.
  CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
    return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
  }
  CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
    return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
  }
  CHIP_ERROR GetFirmwareBuildChipEpochTime(uint32_t& seconds) override {
    seconds = mFirmwareBuildTime;
    return CHIP_NO_ERROR;
  }
  // Changes only this object's memory; after a restart the getter reports the built-in constant
  // again.
  CHIP_ERROR SetFirmwareBuildChipEpochTime(uint32_t seconds) override {
    mFirmwareBuildTime = seconds;
    return CHIP_NO_ERROR;
  }
  bool CanFactoryReset() override { return true; }
  CHIP_ERROR ReadPersistedStorageValue(uint32_t, uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR WritePersistedStorageValue(uint32_t, uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  void RunConfigUnitTest() override {}

 private:
  // An empty string still needs one byte for its terminator, so a zero-sized buffer is an error
  // and is never written to.
  static CHIP_ERROR EmptyText(char* buf, size_t bufSize) {
    if (bufSize == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
    buf[0] = 0;
    return CHIP_NO_ERROR;
  }
  // Starts at the built-in time, so the getter has a value even if the setter is never called.
  uint32_t mFirmwareBuildTime = kFirmwareBuildChipEpochTime;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
