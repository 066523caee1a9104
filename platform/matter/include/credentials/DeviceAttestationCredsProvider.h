// The device attestation credentials: certification declaration, firmware
// information, device attestation and intermediate certificates, and signing
// with the attestation key.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
 public:
  virtual ~DeviceAttestationCredentialsProvider() = default;
  virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
  virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
  virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
  virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
  // A raw P-256 signature (r || s, 64 bytes) of `message_to_sign`.
  virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                  MutableByteSpan& out_signature_buffer) = 0;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
