// The device's onboarding codes, built from the commissionable-data and
// device-instance providers.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

namespace chip {
// The payload of the providers' passcode, discriminator, vendor and product
// with `rendezvousFlags` and the standard flow; a provider's error is returned.
CHIP_ERROR GetPayloadContents(SetupPayload& payload, RendezvousInformationFlags rendezvousFlags);
}  // namespace chip

CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode, chip::RendezvousInformationFlags aRendezvousFlags);
CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode,
                                chip::RendezvousInformationFlags aRendezvousFlags);
