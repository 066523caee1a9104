// The identity providers of this system: commissionable data, attestation
// credentials and device-instance information from the key store; the
// certification declaration and the hardware version from the main
// processor's Initialization frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInfoProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProviderImpl : public CommissionableDataProvider {
 public:
  CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
  CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
  CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
  CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
  CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
  CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
  CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

namespace QZT {

class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
 public:
  CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
  CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
  CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
  CHIP_ERROR GetProductId(uint16_t& productId) override;
  CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
  CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
  CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
  CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
  CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
  CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
  CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
  CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;

  // From the Initialization frame; `string` may lack a terminator: at most
  // 19 characters are taken.
  CHIP_ERROR SetHardwareVersion(uint16_t number, const char* string);

 private:
  uint16_t m_hw_version = 0;
  char m_hw_version_str[20] = {};
};

CommissionableDataProvider* GetCommissionableDataProvider();
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
DeviceInstanceInfoProviderImpl& GetDeviceInstanceInfoProviderImpl();

}  // namespace QZT
}  // namespace DeviceLayer

namespace Credentials {
namespace QZT {

class QZTDACProvider : public DeviceAttestationCredentialsProvider {
 public:
  CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
  CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
  CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
  CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
  CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                          MutableByteSpan& out_signature_buffer) override;

  // From the Initialization frame; a second non-empty declaration stops the
  // system, an empty one stores nothing.
  void SetCertificationDeclaration(const uint8_t* buffer, size_t size);

 private:
  uint8_t* m_cd_buffer = nullptr;
  size_t m_cd_size = 0;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
QZTDACProvider& GetQZTDACProvider();

}  // namespace QZT
}  // namespace Credentials
}  // namespace chip
