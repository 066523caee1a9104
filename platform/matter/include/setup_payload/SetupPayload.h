// The onboarding payload a commissioner reads from the device's label: the
// QR-code text ("MT:" and the payload's 88 bits in base 38) and the manual
// pairing code (11 digits, or 21 with vendor and product for a custom
// commissioning flow, the last one a Verhoeff check digit).
#pragma once

#include <stdint.h>

#include <string>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {

enum class RendezvousInformationFlag : uint8_t {
  kNone = 0,
  kSoftAP = 1 << 0,
  kBLE = 1 << 1,
  kOnNetwork = 1 << 2,
};

template <typename E>
class BitFlags {
 public:
  constexpr BitFlags() : mValue(0) {}
  constexpr BitFlags(E flag) : mValue(static_cast<uint8_t>(flag)) {}
  constexpr uint8_t Raw() const { return mValue; }
  constexpr bool Has(E flag) const { return (mValue & static_cast<uint8_t>(flag)) != 0; }
  BitFlags& Set(E flag) {
    mValue = static_cast<uint8_t>(mValue | static_cast<uint8_t>(flag));
    return *this;
  }

 private:
  uint8_t mValue;
};
using RendezvousInformationFlags = BitFlags<RendezvousInformationFlag>;

enum class CommissioningFlow : uint8_t { kStandard = 0, kUserActionRequired = 1, kCustom = 2 };

struct SetupPayload {
  uint8_t version = 0;
  uint16_t vendorID = 0;
  uint16_t productID = 0;
  CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
  RendezvousInformationFlags rendezvousInformation;
  uint16_t discriminator = 0;  // 12 bits
  uint32_t setUpPINCode = 0;   // 27 bits, 1 to 99999998

  // Passcodes commissioning refuses: out of range, one digit repeated, and
  // the two sequences.
  static bool IsValidSetupPIN(uint32_t setupPIN);
  bool isValidQRCodePayload() const;
  bool isValidManualCode() const;
};

class QRCodeSetupPayloadGenerator {
 public:
  explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}
  // The text with its terminator into `output`; the span is shortened to the text.
  CHIP_ERROR payloadBase38Representation(MutableCharSpan& output) const;

 private:
  SetupPayload mPayload;
};

class ManualSetupPayloadGenerator {
 public:
  explicit ManualSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}
  // The digits (no hyphens) with their terminator into `output`.
  CHIP_ERROR payloadDecimalStringRepresentation(MutableCharSpan& output) const;

 private:
  SetupPayload mPayload;
};

// Base 38 of `in`, least significant digit first, per 3-byte group.
CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out);
// The Verhoeff check digit of a string of decimal digits.
char VerhoeffCheckDigit(const char* digits, size_t length);

}  // namespace chip
