// What a person gives the commissioner to reach the device: the setup
// passcode itself, or one of the two onboarding codes the device shows (the
// manual pairing code and the QR code's payload), read as their formats
// define them, check digit and reserved values included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace matter_controller {

// The QR code's payload: "MT:", then base-38 text (5 characters for 3 bytes,
// 4 for 2, 2 for 1, least significant digit first) of 88 bits, least
// significant first: version 3, vendor 16, product 16, commissioning flow 2,
// rendezvous 8, discriminator 12, passcode 27, padding 4; TLV data may follow.
struct QrPayload {
  unsigned version = 0, vendor = 0, product = 0, flow = 0, rendezvous = 0, discriminator = 0, passcode = 0, padding = 0;
  size_t optional_data = 0;  // bytes after the 88 bits
};

// The manual pairing code: 11 digits, or 21 when the vendor and product
// follow the passcode, the last one a Verhoeff check digit; shown in groups
// of 4, 3, 4, 3, ... digits joined by hyphens. Digit 1 holds the
// vendor-and-product flag (bit 2) and the short discriminator's top 2 bits,
// digits 2-6 its low 2 bits (bits 14-15) and the passcode's low 14 bits,
// digits 7-10 the passcode's top 13 bits, then vendor and product (5 digits
// each) when flagged.
struct ManualCode {
  bool vendor_and_product = false;
  unsigned short_discriminator = 0, passcode = 0, vendor = 0, product = 0;
};

// Each gives the decoded code, or nullopt and in *why what is wrong with it.
std::optional<QrPayload> decode_qr(const std::string& text, std::string* why);
// With its hyphens where they are shown, or with none.
std::optional<ManualCode> decode_manual(const std::string& text, std::string* why);
// The passcode `text` gives: a passcode of 1 to 8 decimal digits, a manual
// pairing code or a QR payload ("MT:...").
std::optional<uint32_t> setup_passcode(const std::string& text, std::string* why);

}  // namespace matter_controller
