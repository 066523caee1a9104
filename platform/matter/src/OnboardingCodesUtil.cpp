// The device's onboarding codes: its payload from the providers.
#include "app/server/OnboardingCodesUtil.h"

#include "lib/support/CodeUtils.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {

// Turns the device's setup data into the two codes a commissioner can take, a QR code string and a
// manual pairing code. Both entry points fill a fresh SetupPayload through GetPayloadContents and
// hand it to their own generator, so the two codes describe the same device as long as the
// providers' values don't change. An error from a provider is returned before a generator runs.
CHIP_ERROR GetPayloadContents(SetupPayload& payload, RendezvousInformationFlags rendezvousFlags) {
  payload = SetupPayload();
  payload.rendezvousInformation = rendezvousFlags;
  uint32_t passcode = 0;
  ReturnErrorOnFailure(DeviceLayer::GetCommissionableDataProvider()->GetSetupPasscode(passcode));
  uint16_t discriminator = 0;
  ReturnErrorOnFailure(DeviceLayer::GetCommissionableDataProvider()->GetSetupDiscriminator(discriminator));
  // The discriminator is a 12-bit value held in 16 bits: 0x0FFF (4095) passes, while 0x1000 is
  // refused here instead of reaching a generator.
  VerifyOrReturnError(discriminator <= 0x0FFF, CHIP_ERROR_INVALID_ARGUMENT);
  ReturnErrorOnFailure(DeviceLayer::GetDeviceInstanceInfoProvider()->GetVendorId(payload.vendorID));
  ReturnErrorOnFailure(DeviceLayer::GetDeviceInstanceInfoProvider()->GetProductId(payload.productID));
  payload.setUpPINCode = passcode;
  payload.discriminator = discriminator;
  return CHIP_NO_ERROR;
}

}  // namespace chip

CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode, chip::RendezvousInformationFlags aRendezvousFlags) {
  chip::SetupPayload payload;
  ReturnErrorOnFailure(chip::GetPayloadContents(payload, aRendezvousFlags));
  return chip::QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(aQRCode);
}

CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode,
                                chip::RendezvousInformationFlags aRendezvousFlags) {
  chip::SetupPayload payload;
  ReturnErrorOnFailure(chip::GetPayloadContents(payload, aRendezvousFlags));
  return chip::ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(aManualPairingCode);
}
