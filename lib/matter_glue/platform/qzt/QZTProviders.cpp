/*
 * Supplies the data a Matter node needs for commissioning, device identity and attestation. Stored
 * items are read from crypto storage by key type and slot number through the CryptoStorage
 * helpers. The hardware version and the certification declaration are held in memory instead, and
 * have to be set before they can be read. Each provider is one static object, created at first use
 * and handed out by its accessor functions.
 */
#include "QZTProviders.h"

#include <stdlib.h>
#include <string.h>

#include "CryptoStorage.h"
#include "lib/support/CodeUtils.h"
#include "vexu/core/check.h"

namespace chip {
namespace DeviceLayer {

using QZT::LoadCryptoStorageKey;
using QZT::LoadCryptoStorageValue;

namespace {
// Slot numbers count within a key type: slot 0 is the salt under kSetup but the vendor id under
// kDeviceInfo.
constexpr VexuHalCryptoKeyType kSetup = VexuHalCryptoKeyTypeMatterSetup;
constexpr VexuHalCryptoKeyType kDeviceInfo = VexuHalCryptoKeyTypeMatterDeviceInfo;

// Wraps the caller's buffer in a span for the storage call. The span is local, so the caller gets
// the status but not the length.
CHIP_ERROR LoadText(uint32_t id, char* buf, size_t bufSize) {
  MutableByteSpan span = QZT::ToMutableByteSpan(buf, bufSize);
  return LoadCryptoStorageKey(kDeviceInfo, id, span);
}
}  // namespace

// ---- commissionable data

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
  // The value is loaded straight into the caller's variable, whose type fixes how many bytes are
  // asked for: two here, four for the iteration count and the passcode.
  return LoadCryptoStorageValue(kSetup, 3, &setupDiscriminator, sizeof setupDiscriminator);
}
// Setup data is only read by this class, so setting the discriminator is refused, as is setting
// the passcode below.
CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
  return LoadCryptoStorageValue(kSetup, 2, &iterationCount, sizeof iterationCount);
}
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
  return LoadCryptoStorageKey(kSetup, 0, saltBuf);
}
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) {
  const CHIP_ERROR err = LoadCryptoStorageKey(kSetup, 1, verifierBuf);
  // Taken from the span after the load and set on failure too, so callers should check the error
  // before they use the length.
  outVerifierLen = verifierBuf.size();
  return err;
}
CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
  return LoadCryptoStorageValue(kSetup, 4, &setupPasscode, sizeof setupPasscode);
}
CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }

namespace QZT {

CommissionableDataProvider* GetCommissionableDataProvider() {
  static CommissionableDataProviderImpl sInstance;
  return &sInstance;
}

// Both accessors return the same object, so a hardware version set through this one is seen
// through the base-class pointer as well.
DeviceInstanceInfoProviderImpl& GetDeviceInstanceInfoProviderImpl() {
  static DeviceInstanceInfoProviderImpl sInstance;
  return sInstance;
}
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() { return &GetDeviceInstanceInfoProviderImpl(); }

// ---- device instance

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
  return LoadText(2, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
  return LoadCryptoStorageValue(kDeviceInfo, 0, &vendorId, sizeof vendorId);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
  return LoadText(3, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
  return LoadCryptoStorageValue(kDeviceInfo, 1, &productId, sizeof productId);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
  return LoadText(4, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
  return LoadText(5, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
  return LoadText(6, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
  return LoadText(7, buf, bufSize);
}

// The date is stored as four bytes: the year with its low byte first, then month and day. D0 07 0C
// 05 gives 0x07D0, the year 2000, month 12, day 5. The outputs are left untouched when the load
// fails.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  uint8_t date[4];
  ReturnErrorOnFailure(LoadCryptoStorageValue(kDeviceInfo, 8, date, sizeof date));
  year = static_cast<uint16_t>(date[0] | date[1] << 8);
  month = date[2];
  day = date[3];
  return CHIP_NO_ERROR;
}

// Keeps a copy of the text, cut to fit. The buffer is cleared first and its last byte is not
// copied into, so the text is always terminated and nothing of a longer earlier one remains. A
// null or empty string leaves the first byte 0, which both getters below take as not set, whatever
// the number is.
CHIP_ERROR DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* string) {
  m_hw_version = number;
  memset(m_hw_version_str, 0, sizeof m_hw_version_str);
  if (string != nullptr) memcpy(m_hw_version_str, string, strnlen(string, sizeof m_hw_version_str - 1));
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
  // The text decides whether a version was set, because 0 could be a real version number.
  VerifyOrReturnError(m_hw_version_str[0] != 0, CHIP_ERROR_INCORRECT_STATE);
  hardwareVersion = m_hw_version;
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
  VerifyOrReturnError(m_hw_version_str[0] != 0, CHIP_ERROR_INCORRECT_STATE);
  // A size of 0 has to be turned away here, since bufSize - 1 below would wrap to a huge length.
  VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
  // Text that is too long is cut and still reported as success: "12.F7" in a buffer of 4 gives
  // "12." and the terminator.
  const size_t n = strnlen(m_hw_version_str, bufSize - 1);
  memcpy(buf, m_hw_version_str, n);
  buf[n] = 0;
  return CHIP_NO_ERROR;
}

// Reports success with an empty span, so callers have to look at the size and not just at the
// error.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) {
  uniqueIdSpan.reduce_size(0);
  return CHIP_NO_ERROR;
}

}  // namespace QZT
}  // namespace DeviceLayer

namespace Credentials {
namespace QZT {

using DeviceLayer::QZT::LoadCryptoStorageKey;
using DeviceLayer::QZT::SignWithECDSA256Key;

namespace {
// Under this type, slot 0 is the signing key, slot 1 the device certificate and slot 2 the
// intermediate certificate.
constexpr VexuHalCryptoKeyType kAttestation = VexuHalCryptoKeyTypeMatterAttestation;
}  // namespace

QZTDACProvider& GetQZTDACProvider() {
  static QZTDACProvider sInstance;
  return sInstance;
}
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() { return &GetQZTDACProvider(); }

void QZTDACProvider::SetCertificationDeclaration(const uint8_t* buffer, size_t size) {
  // The declaration is copied to the heap below, so the caller's buffer need not outlive the call.
  // This check comes before the size test, so a null buffer fails it even with size 0.
  vexu_check(buffer != nullptr);
  // An empty declaration stores nothing, also after one was stored: only a
  // second declaration breaks the contract.
  if (size == 0) return;
  vexu_check(m_cd_buffer == nullptr && m_cd_size == 0);
  m_cd_buffer = static_cast<uint8_t*>(malloc(size));
  vexu_check(m_cd_buffer != nullptr);
  memcpy(m_cd_buffer, buffer, size);
  m_cd_size = size;
}

CHIP_ERROR QZTDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
  // Stays not found until a non-empty declaration has been set, so SetCertificationDeclaration has
  // to come before attestation.
  VerifyOrReturnError(m_cd_buffer != nullptr, CHIP_ERROR_CERT_NOT_FOUND);
  // A cut declaration would fail attestation later and less clearly.
  return CopySpanToMutableSpan(ByteSpan(m_cd_buffer, m_cd_size), out_cd_buffer);
}

// Firmware information is reported as empty with success, so its absence does not show up as an
// error.
CHIP_ERROR QZTDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
  out_firmware_info_buffer.reduce_size(0);
  return CHIP_NO_ERROR;
}

CHIP_ERROR QZTDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
  return LoadCryptoStorageKey(kAttestation, 1, out_dac_buffer);
}

CHIP_ERROR QZTDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
  return LoadCryptoStorageKey(kAttestation, 2, out_pai_buffer);
}

CHIP_ERROR QZTDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                        MutableByteSpan& out_signature_buffer) {
  // The key is named by type and slot and is not loaded into a buffer here; only the message and
  // the signature pass through this method.
  return SignWithECDSA256Key(kAttestation, 0, message_to_sign, out_signature_buffer);
}

}  // namespace QZT
}  // namespace Credentials
}  // namespace chip
