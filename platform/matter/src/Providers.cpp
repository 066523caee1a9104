// The provider registry. Until the platform sets a provider, its getter
// hands out one that fails every call: nothing works with built-in values.
#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInfoProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {
namespace {

// The one error that both Unset classes in this namespace return from their methods.
constexpr CHIP_ERROR kUnset = CHIP_ERROR_INCORRECT_STATE;

// The reference outputs are left unwritten, apart from the verifier length, so a caller must check
// the returned error before it reads them.
class UnsetCommissionableDataProvider : public CommissionableDataProvider {
 public:
  CHIP_ERROR GetSetupDiscriminator(uint16_t&) override { return kUnset; }
  CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return kUnset; }
  CHIP_ERROR GetSpake2pIterationCount(uint32_t&) override { return kUnset; }
  CHIP_ERROR GetSpake2pSalt(MutableByteSpan&) override { return kUnset; }
  CHIP_ERROR GetSpake2pVerifier(MutableByteSpan&, size_t& len) override {
    // Zeroed so that a caller reading the length despite the error sees an empty verifier and not
    // an uninitialized count.
    len = 0;
    return kUnset;
  }
  CHIP_ERROR GetSetupPasscode(uint32_t&) override { return kUnset; }
  CHIP_ERROR SetSetupPasscode(uint32_t) override { return kUnset; }
};

class UnsetDeviceInstanceInfoProvider : public DeviceInstanceInfoProvider {
 public:
  CHIP_ERROR GetVendorName(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetVendorId(uint16_t&) override { return kUnset; }
  CHIP_ERROR GetProductName(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetProductId(uint16_t&) override { return kUnset; }
  CHIP_ERROR GetPartNumber(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetProductURL(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetProductLabel(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetSerialNumber(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetManufacturingDate(uint16_t&, uint8_t&, uint8_t&) override { return kUnset; }
  CHIP_ERROR GetHardwareVersion(uint16_t&) override { return kUnset; }
  CHIP_ERROR GetHardwareVersionString(char*, size_t) override { return kUnset; }
  CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan&) override { return kUnset; }
};

// These fallbacks have static storage, so the address a getter returns stays valid for the life of
// the program.
UnsetCommissionableDataProvider gUnsetCommissionable;
UnsetDeviceInstanceInfoProvider gUnsetInstance;
// Borrowed pointers: the setters store the address and nothing here deletes it, so a provider must
// outlive its use. Null means that none has been set.
CommissionableDataProvider* gCommissionable = nullptr;
DeviceInstanceInfoProvider* gInstance = nullptr;
// This one has no Unset fallback, so its getter can return null.
DeviceInfoProvider* gDeviceInfo = nullptr;

}  // namespace

// The result is never null; a missing provider shows up as an error from the method called on it.
CommissionableDataProvider* GetCommissionableDataProvider() {
  return gCommissionable ? gCommissionable : &gUnsetCommissionable;
}
// Null is ignored: a provider can be replaced by another one, but the getter cannot be put back to
// the fallback.
void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
  if (provider != nullptr) gCommissionable = provider;
}
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() { return gInstance ? gInstance : &gUnsetInstance; }
// Pointers obtained from the getter before this call keep addressing the earlier provider or the
// fallback.
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
  if (provider != nullptr) gInstance = provider;
}
// The stack checks for no provider before iterating labels.
DeviceInfoProvider* GetDeviceInfoProvider() { return gDeviceInfo; }
// Ignoring null means that the getter, once it returns a provider, does not go back to null.
void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
  if (provider != nullptr) gDeviceInfo = provider;
}
// No pointer is registered for diagnostics: the implementation function supplies the object, and a
// reference leaves callers no null case.
DiagnosticDataProvider& GetDiagnosticDataProvider() { return GetDiagnosticDataProviderImpl(); }

}  // namespace DeviceLayer

namespace Credentials {
namespace {

class UnsetDACProvider : public DeviceAttestationCredentialsProvider {
 public:
  CHIP_ERROR GetCertificationDeclaration(MutableByteSpan&) override { return kUnset; }
  CHIP_ERROR GetFirmwareInformation(MutableByteSpan&) override { return kUnset; }
  CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan&) override { return kUnset; }
  CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan&) override { return kUnset; }
  CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan&, MutableByteSpan&) override { return kUnset; }

 private:
  // Declared again because the constant in DeviceLayer's unnamed namespace cannot be found by name
  // lookup from Credentials.
  static constexpr CHIP_ERROR kUnset = CHIP_ERROR_INCORRECT_STATE;
};

UnsetDACProvider gUnsetDAC;
DeviceAttestationCredentialsProvider* gDAC = nullptr;

}  // namespace

// Callers can use the result without a null check, but must handle the error from each call.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() { return gDAC ? gDAC : &gUnsetDAC; }
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
  if (provider != nullptr) gDAC = provider;
}

}  // namespace Credentials
}  // namespace chip
