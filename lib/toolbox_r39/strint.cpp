/*
 * Reads an integer from text in one pass and bounds it as the digits arrive. The typed entry
 * points hand their type's two limits to parse_typed, which gets a magnitude and a sign from
 * strint_to_uint64_internal and narrows them. Because each digit is tested against the limit
 * before it is added, the 64-bit accumulator cannot wrap and the narrowing cast loses nothing.
 * Outputs are stored after the last check, which is what leaves them untouched on failure.
 */
#include "toolbox_r39/strint.h"

#include "vexu/core/check.h"

namespace {

// The terminating NUL is not a blank, so skipping blanks stops at the end of the text.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool is_sign(char c) { return c == '+' || c == '-'; }

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Digit value of any alphanumeric character (0-35), or -1.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return -1;
}

// The two-character prefix "0<letter>" selects `letter_base`. With an explicit
// base in which the letter is itself a digit ('b' from base 12 on, 'x' from
// base 34 on), the text is a number of that base and not a prefix.
bool takes_letter_prefix(const char* p, char letter, unsigned base) {
  // p[1] is read only after p[0] proved to be '0', so an empty string is not read past its
  // terminator.
  if (p[0] != '0' || lower(p[1]) != letter) {
    return false;
  }
  // 'b' has digit value 11: base 11 still takes "0b" as a prefix, base 12 reads it as digits.
  return base == 0 || static_cast<unsigned>(digit_value(letter)) >= base;
}

template <typename T>
StrintParseError parse_typed(const char* str, char** end, T* out, uint8_t base, uint64_t max_abs_negative,
                             uint64_t max_positive) {
  uint64_t abs_value = 0;
  bool negative = false;
  const StrintParseError error =
      strint_to_uint64_internal(str, end, &abs_value, &negative, base, max_abs_negative, max_positive);
  if (error == StrintParseNoError && out != NULL) {
    // Negated in unsigned arithmetic, so the most negative value is exact.
    const uint64_t value = negative ? uint64_t{0} - abs_value : abs_value;
    *out = static_cast<T>(value);
  }
  return error;
}

}  // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
  vexu_check(str != NULL);
  vexu_check(abs_out != NULL);
  vexu_check(negative_out != NULL);

  const char* p = str;
  while (is_space(*p)) {
    ++p;
  }

  bool negative = false;
  if (is_sign(*p)) {
    negative = *p == '-';
    ++p;
    // "+-5" ends here as a sign error instead of reaching the digit loop and counting as absent
    // digits.
    if (is_sign(*p)) {
      return StrintParseSignError;
    }
    // A zero negative limit rejects the minus sign itself, so even "-0" fails for the unsigned
    // types.
    if (negative && max_abs_negative == 0) {
      return StrintParseSignError;
    }
  }

  unsigned prefix_base = 10;
  bool lone_zero = false;
  if (takes_letter_prefix(p, 'x', base)) {
    prefix_base = 16;
    p += 2;
  } else if (takes_letter_prefix(p, 'b', base)) {
    prefix_base = 2;
    p += 2;
  } else if (*p == '0') {
    // The zero is consumed here and remembered, so "0" alone is a valid number. With base 0, "09"
    // gives 0 and leaves `end` at the '9'.
    prefix_base = 8;
    lone_zero = true;
    p += 1;
  }
  const uint64_t radix = base == 0 ? prefix_base : base;
  const uint64_t limit = negative ? max_abs_negative : max_positive;

  uint64_t value = 0;
  bool any_digit = false;
  for (;; ++p) {
    const int digit = digit_value(*p);
    if (digit < 0 || static_cast<uint64_t>(digit) >= radix) {
      break;
    }
    // With limit 255 in base 10, "256" reaches value 25, which passes 25 > 25, and then digit 6
    // exceeds 255 - 250 = 5. "255" just fits.
    const uint64_t d = static_cast<uint64_t>(digit);
    // value * radix cannot exceed the limit once the first test passed.
    if (value > limit / radix || d > limit - value * radix) {
      return StrintParseOverflowError;
    }
    value = value * radix + d;
    any_digit = true;
  }

  if (!any_digit && !lone_zero) {
    return StrintParseAbsentError;
  }

  *abs_out = value;
  *negative_out = negative;
  if (end != NULL) {
    *end = const_cast<char*>(p);
  }
  return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
  return parse_typed(str, end, out, base, 0, 0xFFFFFFFFu);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
  // The negative limit is one larger than the positive one, so "-2147483648" is accepted and
  // "2147483648" overflows.
  return parse_typed(str, end, out, base, 0x80000000u, 0x7FFFFFFFu);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
  return parse_typed(str, end, out, base, 0, 0xFFFFu);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
  return parse_typed(str, end, out, base, 0, 0xFFu);
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
  return parse_typed(str, end, out, base, 0x80u, 0x7Fu);
}
