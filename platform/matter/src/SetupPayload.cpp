// Onboarding payloads: the QR-code text and the manual pairing code of a
// payload (the device's own, from its providers: OnboardingCodesUtil.cpp).
#include "setup_payload/SetupPayload.h"

#include <stdio.h>
#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace {

// A character's index is its digit value: 0 to 9 are the numerals, 10 is A, 35 is Z, 36 is the
// dash and 37 the full stop.
constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr char kQRCodePrefix[] = "MT:";
// The sum of the field widths packed below, 3 + 16 + 16 + 2 + 8 + 12 + 27 + 4, which makes 11
// bytes.
constexpr size_t kPayloadBits = 88;

// Appends `bits` bits of `value` at bit `*offset`, least significant first.
void PackBits(uint8_t* out, size_t* offset, uint64_t value, size_t bits) {
  // Only one bits are written, so the buffer must start zeroed. Value 5 in 3 bits at offset 0 sets
  // bits 0 and 2 of the first byte, and the next field starts at bit 3.
  for (size_t i = 0; i < bits; ++i, ++*offset) {
    if ((value >> i) & 1u) out[*offset / 8] = static_cast<uint8_t>(out[*offset / 8] | (1u << (*offset % 8)));
  }
}

// Copies `text` with its terminator into `out` and shortens the span to it.
CHIP_ERROR PutText(const char* text, size_t length, MutableCharSpan& out) {
  // Strictly greater, to leave room for the terminator, which the shortened span does not count.
  VerifyOrReturnError(out.size() > length, CHIP_ERROR_BUFFER_TOO_SMALL);
  memcpy(out.data(), text, length);
  out.data()[length] = 0;
  out.reduce_size(length);
  return CHIP_NO_ERROR;
}

// The Verhoeff dihedral group's tables.
constexpr uint8_t kMultiply[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                       {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                       {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                       {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                       {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
// The row is the digit's position modulo 8, the column the digit itself.
constexpr uint8_t kPermute[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                     {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                     {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                     {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
// Gives the digit that brings a running value back to 0: for 1 it is 4, as kMultiply[1][4] is 0.
constexpr uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

}  // namespace

bool SetupPayload::IsValidSetupPIN(uint32_t setupPIN) {
  static const uint32_t kRefused[] = {11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                      77777777, 88888888, 99999999, 12345678, 87654321};
  // The upper limit also keeps the code within the 27 bits it gets in the QR payload.
  if (setupPIN == 0 || setupPIN > 99999998) return false;
  for (uint32_t refused : kRefused) {
    if (setupPIN == refused) return false;
  }
  return true;
}

bool SetupPayload::isValidQRCodePayload() const {
  // The discriminator has to fit 12 bits, and at least one rendezvous flag must be set.
  return version == 0 && discriminator <= 0x0FFF && IsValidSetupPIN(setUpPINCode) &&
         static_cast<uint8_t>(commissioningFlow) <= 2 && rendezvousInformation.Raw() != 0;
}

bool SetupPayload::isValidManualCode() const { return discriminator <= 0x0FFF && IsValidSetupPIN(setUpPINCode); }

// Each group is a little-endian number written lowest digit first. Three bytes take 5 characters,
// two take 4 and one takes 2, enough for the largest value: 38 squared is 1444, above 255. A lone
// byte 255 is 6 * 38 + 27 and becomes "R6".
CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out) {
  size_t used = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t group = in.size() - i < 3 ? in.size() - i : 3;
    uint32_t value = 0;
    for (size_t b = 0; b < group; ++b) value |= static_cast<uint32_t>(in.data()[i + b]) << (8 * b);
    const size_t chars = group == 3 ? 5 : group == 2 ? 4 : 2;
    // Checked before each group, with strict less-than so that the terminator still fits.
    VerifyOrReturnError(used + chars < out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    for (size_t c = 0; c < chars; ++c) {
      out.data()[used++] = kBase38Alphabet[value % 38];
      value /= 38;
    }
  }
  out.data()[used] = 0;
  out.reduce_size(used);
  return CHIP_NO_ERROR;
}

// Works from the rightmost digit, starting at position 1 because position 0 belongs to the check
// digit. For "236" the running value goes 3, 1, 2, and the inverse of 2 gives '3'. Characters
// other than decimal digits would index outside the tables.
char VerhoeffCheckDigit(const char* digits, size_t length) {
  uint8_t c = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[length - 1 - i] - '0');
    c = kMultiply[c][kPermute[(i + 1) % 8][d]];
  }
  return static_cast<char>('0' + kInverse[c]);
}

CHIP_ERROR QRCodeSetupPayloadGenerator::payloadBase38Representation(MutableCharSpan& output) const {
  VerifyOrReturnError(mPayload.isValidQRCodePayload(), CHIP_ERROR_INVALID_ARGUMENT);
  uint8_t bits[kPayloadBits / 8] = {};
  size_t offset = 0;
  PackBits(bits, &offset, mPayload.version, 3);
  PackBits(bits, &offset, mPayload.vendorID, 16);
  PackBits(bits, &offset, mPayload.productID, 16);
  PackBits(bits, &offset, static_cast<uint8_t>(mPayload.commissioningFlow), 2);
  PackBits(bits, &offset, mPayload.rendezvousInformation.Raw(), 8);
  PackBits(bits, &offset, mPayload.discriminator, 12);
  PackBits(bits, &offset, mPayload.setUpPINCode, 27);
  // Zero padding that fills the last byte.
  PackBits(bits, &offset, 0, 4);
  // The 11 bytes encode to 5 + 5 + 5 + 4 = 19 characters, so prefix, text and terminator fit.
  char text[3 + 20 + 1];
  memcpy(text, kQRCodePrefix, 3);
  MutableCharSpan encoded(text + 3, sizeof text - 3);
  ReturnErrorOnFailure(base38Encode(ByteSpan(bits, sizeof bits), encoded));
  return PutText(text, 3 + encoded.size(), output);
}

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(MutableCharSpan& output) const {
  VerifyOrReturnError(mPayload.isValidManualCode(), CHIP_ERROR_INVALID_ARGUMENT);
  const bool withIds = mPayload.commissioningFlow != CommissioningFlow::kStandard;
  // Only the top 4 of the 12 discriminator bits go into the manual code: 3840 becomes 15.
  const uint32_t shortDiscriminator = static_cast<uint32_t>(mPayload.discriminator >> 8);
  char digits[22];
  // Discriminator 3840 and PIN 16389 give "3", "49157" and "0001": 15 >> 2 is 3, (3 << 14) + 5 is
  // 49157, and 16389 >> 14 is 1.
  int n = snprintf(digits, sizeof digits, "%01u%05u%04u",
                   static_cast<unsigned>(((withIds ? 1u : 0u) << 2) | (shortDiscriminator >> 2)),
                   static_cast<unsigned>(((shortDiscriminator & 3u) << 14) | (mPayload.setUpPINCode & 0x3FFFu)),
                   static_cast<unsigned>(mPayload.setUpPINCode >> 14));
  if (withIds) {
    n += snprintf(digits + n, sizeof digits - static_cast<size_t>(n), "%05u%05u",
                  static_cast<unsigned>(mPayload.vendorID), static_cast<unsigned>(mPayload.productID));
  }
  // Confirms that each field kept its fixed width before the check digit is added, making 11 or 21
  // digits.
  VerifyOrReturnError(n == (withIds ? 20 : 10), CHIP_ERROR_INTERNAL);
  digits[n] = VerhoeffCheckDigit(digits, static_cast<size_t>(n));
  digits[n + 1] = 0;
  return PutText(digits, static_cast<size_t>(n + 1), output);
}

}  // namespace chip
