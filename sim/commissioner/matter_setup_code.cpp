// Reading the onboarding codes a person copies from the device.
#include "matter_setup_code.h"

#include <array>
#include <string_view>
#include <vector>

namespace matter_controller {
namespace {

constexpr char kQrPrefix[] = "MT:";
// A character's index is its value: '0' is 0, 'A' is 10, '-' is 36 and '.' is 37.
constexpr std::string_view kBase38 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kQrPayloadBytes = 11;  // the 88 bits

// The Verhoeff scheme: the dihedral group D5 (0-4 rotations, 5-9
// reflections) and the powers of the permutation that moves a digit by its
// place.
constexpr unsigned d5(unsigned j, unsigned k) {
  // The order of the operands matters once a reflection is involved: d5(1, 5) is 6 but d5(5, 1) is
  // 9. This is what lets the check notice swapped neighbours. Adding 5 before subtracting k keeps
  // the unsigned values from wrapping.
  if (j < 5) return k < 5 ? (j + k) % 5 : 5 + (j + k) % 5;
  return k < 5 ? 5 + (j + 5 - k) % 5 : (j + 5 - k) % 5;
}
// Row 0 leaves digits alone, and row i applies kStep i times: 0 becomes 1 in row 1 and 5 in row 2.
// Eight applications lead back to the start, so eight rows serve every place.
constexpr std::array<std::array<unsigned, 10>, 8> kPlace = [] {
  constexpr std::array<unsigned, 10> kStep = {1, 5, 7, 6, 2, 8, 3, 0, 9, 4};
  std::array<std::array<unsigned, 10>, 8> p{};
  for (unsigned n = 0; n < 10; ++n) p[0][n] = n;
  for (size_t i = 1; i < 8; ++i) {
    for (unsigned n = 0; n < 10; ++n) p[i][n] = kStep[p[i - 1][n]];
  }
  return p;
}();

// True when the last digit checks the others.
bool verhoeff_valid(const std::string& digits) {
  // Works from the right, so the check digit has place 0. For "2363" the permuted digits are 3, 3,
  // 3, 1 and c runs 3, 1, 4, 0, which is valid. The digits index kPlace directly, so the caller
  // must have ruled out other characters.
  unsigned c = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    c = d5(c, kPlace[i % 8][static_cast<unsigned>(digits[digits.size() - 1 - i] - '0')]);
  }
  return c == 0;
}

bool all_digits(const std::string& s) {
  // Refusing the empty string also keeps it away from std::stoul, which would throw.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A passcode the format allows: 1 to 99999998, none of the trivial ones.
bool valid_passcode(unsigned passcode, std::string* why) {
  // 00000000 and 99999999 are not listed because the range check already excludes them.
  static constexpr unsigned kTrivial[] = {11111111, 22222222, 33333333, 44444444, 55555555,
                                          66666666, 77777777, 88888888, 12345678, 87654321};
  bool valid = passcode >= 1 && passcode <= 99999998;
  for (unsigned t : kTrivial) valid = valid && passcode != t;
  if (!valid) *why = "its passcode " + std::to_string(passcode) + " is not one a device may have";
  return valid;
}

// The digits in groups of 4, 3, 4, 3, ... joined by hyphens, as shown.
std::string hyphenated(const std::string& digits) {
  std::string out;
  size_t group = 0, in_group = 0;
  for (char c : digits) {
    // The hyphen is added only when another digit follows, so none trails. 11 digits give 4-3-4,
    // and 21 give 4-3-4-3-4-3.
    if (in_group == (group % 2 == 0 ? 4u : 3u)) {
      out += '-';
      ++group;
      in_group = 0;
    }
    out += c;
    ++in_group;
  }
  return out;
}

std::optional<std::vector<uint8_t>> base38_decode(const std::string& text, std::string* why) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    // Only the last group can be shorter than five characters. A remainder of 1 or 3 matches no
    // whole number of bytes and is refused.
    const size_t chars = text.size() - i >= 5 ? 5 : text.size() - i;
    const size_t bytes = chars == 5 ? 3 : chars == 4 ? 2 : chars == 2 ? 1 : 0;
    if (bytes == 0) {
      *why = "its text ends in a group of " + std::to_string(chars) + " characters (2, 4 or 5 make a group)";
      return std::nullopt;
    }
    uint64_t value = 0;
    // Runs from the last character of the group to the first, because the first is the least
    // significant: "01" is 1 * 38 + 0 = 38.
    for (size_t c = chars; c-- > 0;) {
      const size_t digit = kBase38.find(text[i + c]);
      if (digit == std::string_view::npos) {
        *why = std::string("'") + text[i + c] + "' is not a base-38 character (0-9, A-Z, '-', '.')";
        return std::nullopt;
      }
      value = value * 38 + digit;
    }
    // The characters can express more than the bytes hold: ".." is 37 * 38 + 37 = 1443, beyond one
    // byte. Without this test the excess would be cut off silently.
    if (value >> (8 * bytes) != 0) {
      *why = "its group '" + text.substr(i, chars) + "' holds more than " + std::to_string(bytes) + " bytes";
      return std::nullopt;
    }
    for (size_t b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
    i += chars;
  }
  return out;
}

}  // namespace

std::optional<QrPayload> decode_qr(const std::string& text, std::string* why) {
  // rfind from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind(kQrPrefix, 0) != 0) {
    *why = "a QR payload begins with MT:";
    return std::nullopt;
  }
  auto bytes = base38_decode(text.substr(3), why);
  if (!bytes) return std::nullopt;
  // Guarantees the 88 bits that the take() calls below read without a bounds check of their own.
  if (bytes->size() < kQrPayloadBytes) {
    *why = "it holds " + std::to_string(bytes->size()) + " bytes, fewer than the payload's 11";
    return std::nullopt;
  }
  size_t at = 0;
  // Reads the next `bits` bits, lowest first, and moves `at` on, so the order of the calls below
  // is the payload's layout. The version uses bits 0-2 of the first byte, and the vendor then
  // spans bits 3-18 across three bytes.
  auto take = [&](unsigned bits) {
    unsigned v = 0;
    for (unsigned i = 0; i < bits; ++i, ++at) v |= ((*bytes)[at / 8] >> (at % 8) & 1u) << i;
    return v;
  };
  QrPayload p;
  p.version = take(3);
  p.vendor = take(16);
  p.product = take(16);
  p.flow = take(2);
  p.rendezvous = take(8);
  p.discriminator = take(12);
  p.passcode = take(27);
  p.padding = take(4);
  // TLV data after the fixed fields is only counted, not parsed.
  p.optional_data = bytes->size() - kQrPayloadBytes;
  if (p.version != 0) {
    *why = "its version is " + std::to_string(p.version) + " (only 0 is defined)";
    return std::nullopt;
  }
  if (p.flow == 3) {
    *why = "its commissioning flow is the reserved value 3";
    return std::nullopt;
  }
  if (p.padding != 0) {
    *why = "its padding bits are not zero";
    return std::nullopt;
  }
  if (!valid_passcode(p.passcode, why)) return std::nullopt;
  return p;
}

std::optional<ManualCode> decode_manual(const std::string& text, std::string* why) {
  std::string digits;
  // Hyphens are dropped wherever they stand; their places are checked further down against the
  // regrouped digits.
  for (char c : text) {
    if (c != '-') digits += c;
  }
  if (!all_digits(digits)) {
    *why = "a manual pairing code has only digits and hyphens";
    return std::nullopt;
  }
  if (digits.size() != 11 && digits.size() != 21) {
    *why = "a manual pairing code has 11 or 21 digits, not " + std::to_string(digits.size());
    return std::nullopt;
  }
  // Text without hyphens passes. With even one hyphen, the whole text must equal the grouped form.
  if (digits.size() != text.size() && text != hyphenated(digits)) {
    *why = "its hyphens are not between groups of 4, 3, 4, ... digits (" + hyphenated(digits) + ")";
    return std::nullopt;
  }
  // Checked before the fields are taken apart, so a mistyped digit is reported as such and not as
  // an odd field value.
  if (!verhoeff_valid(digits)) {
    *why = "its check digit (the last) does not match the others (a mistyped digit?)";
    return std::nullopt;
  }
  const unsigned first = static_cast<unsigned>(digits[0] - '0');
  const unsigned chunk2 = static_cast<unsigned>(std::stoul(digits.substr(1, 5)));
  const unsigned chunk3 = static_cast<unsigned>(std::stoul(digits.substr(6, 4)));
  // Decimal digits can exceed the binary fields: five digits reach 99999 but the field ends at
  // 65535, and four reach 9999 but the field ends at 8191.
  if (first > 7 || chunk2 > 0xFFFF || chunk3 > 0x1FFF) {
    *why = "its digits 1 to 10 hold values beyond their fields";
    return std::nullopt;
  }
  ManualCode m;
  m.vendor_and_product = (first & 4) != 0;
  // The flag in the first digit and the length must agree, which also ensures that digits 11 to 20
  // exist before they are read below.
  if (m.vendor_and_product != (digits.size() == 21)) {
    *why = m.vendor_and_product ? "its first digit announces a vendor and product that 11 digits do not hold"
                                : "it has 21 digits, but its first digit announces no vendor and product";
    return std::nullopt;
  }
  // With first digit 1, chunk2 49153 (0xC001) and chunk3 2, the discriminator is (1 << 2) | 3 = 7
  // and the passcode is 1 | (2 << 14) = 32769.
  m.short_discriminator = ((first & 3) << 2) | (chunk2 >> 14);
  m.passcode = (chunk2 & 0x3FFF) | (chunk3 << 14);
  if (m.vendor_and_product) {
    m.vendor = static_cast<unsigned>(std::stoul(digits.substr(10, 5)));
    m.product = static_cast<unsigned>(std::stoul(digits.substr(15, 5)));
    if (m.vendor > 0xFFFF || m.product > 0xFFFF) {
      *why = "its vendor or product is beyond 65535";
      return std::nullopt;
    }
  }
  if (!valid_passcode(m.passcode, why)) return std::nullopt;
  return m;
}

std::optional<uint32_t> setup_passcode(const std::string& text, std::string* why) {
  if (text.rfind(kQrPrefix, 0) == 0) {
    auto qr = decode_qr(text, why);
    // The decoder has put its reason in *why; here it becomes the end of a sentence that names the
    // code.
    if (!qr) *why = "the QR payload " + text + " cannot be read: " + *why;
    return qr ? std::optional<uint32_t>(qr->passcode) : std::nullopt;
  }
  // Eight digits at most fit 32 bits and cannot be confused with a manual code of 11 or 21. The
  // passcode is passed on as typed, without the valid_passcode() check the codes get, so 11111111
  // is accepted here.
  if (all_digits(text) && text.size() <= 8) return static_cast<uint32_t>(std::stoul(text));
  // Anything else made of digits and hyphens is treated as a manual code, so "1234-567" is
  // reported as having the wrong number of digits.
  if (text.find_first_not_of("0123456789-") == std::string::npos) {
    auto manual = decode_manual(text, why);
    if (!manual) *why = "the manual pairing code " + text + " cannot be read: " + *why;
    return manual ? std::optional<uint32_t>(manual->passcode) : std::nullopt;
  }
  *why = "'" + text +
         "' is neither a passcode (up to 8 digits), a manual pairing code (11 or 21 digits) nor a QR "
         "payload (MT:...)";
  return std::nullopt;
}

}  // namespace matter_controller
