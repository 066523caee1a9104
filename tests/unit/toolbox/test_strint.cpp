/*
 * Tests the integer parsers for five types through tables of text, base and expected outcome.
 * `expect_cases` sends each row through `parse`, which picks the parser for the row's type, and
 * `call`, which runs it on marked outputs and widens the result to one common form. On success the
 * value and the end position are compared; on an error both outputs must be untouched. Omitted
 * outputs and a null text do not fit the tables and have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_test.h"
#include "toolbox_r39/strint.h"

namespace {

enum class Kind { U32, I32, U16, U8, I8 };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::U32: return "uint32";
    case Kind::I32: return "int32";
    case Kind::U16: return "uint16";
    case Kind::U8: return "uint8";
    case Kind::I8: return "int8";
  }
  return "?";
}

// What one parser call did, in a form shared by all types: int64_t holds both the largest uint32_t
// and the smallest int32_t without change.
struct Outcome {
  StrintParseError error;
  int64_t value;
  bool out_untouched;
  char* end;
};

// Never a valid end: shows whether the parser wrote `*end`.
char end_sentinel_storage;
char* const kEndSentinel = &end_sentinel_storage;

// `T` must be the parser's exact output type, since the parser writes through a pointer to it.
template <typename T, typename Fn>
Outcome call(Fn fn, const char* text, uint8_t base) {
  T out;
  // Fills every byte with a marker, so even a partial write to a wider type is noticed when the
  // bytes are compared with `before`.
  std::memset(&out, 0xA5, sizeof out);
  T before = out;
  char* end = kEndSentinel;
  const StrintParseError error = fn(text, &end, &out, base);
  return {error, static_cast<int64_t>(out), std::memcmp(&out, &before, sizeof out) == 0, end};
}

Outcome parse(Kind kind, const char* text, uint8_t base) {
  switch (kind) {
    case Kind::U32: return call<uint32_t>(strint_to_uint32, text, base);
    case Kind::I32: return call<int32_t>(strint_to_int32, text, base);
    case Kind::U16: return call<uint16_t>(strint_to_uint16, text, base);
    case Kind::U8: return call<uint8_t>(strint_to_uint8, text, base);
    case Kind::I8: return call<int8_t>(strint_to_int8, text, base);
  }
  // Reached only by a `Kind` value outside the enumerators.
  return {};
}

// Negative, so it cannot be mistaken for a real offset, not even 0.
constexpr int kAtEnd = -1;

// One table row. On an error row `value` and `end` are not compared, so the 0 written there says
// nothing about the output.
struct Case {
  Kind kind;
  uint8_t base;
  const char* text;
  StrintParseError error;
  int64_t value;     // on success
  int end = kAtEnd;  // on success: offset of the first character not consumed
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string where = std::string(name_of(c.kind)) + " base " + std::to_string(c.base) + " \"" + c.text + '"';
    const Outcome got = parse(c.kind, c.text, c.base);
    EXPECT_EQ(got.error, c.error) << where;
    if (c.error == StrintParseNoError) {
      EXPECT_EQ(got.value, c.value) << where;
      // Rows without an offset expect the whole text to be consumed: "+5" gives 2.
      const int end = c.end == kAtEnd ? static_cast<int>(std::strlen(c.text)) : c.end;
      EXPECT_EQ(got.end, c.text + end) << where;
    } else {
      // Callers may rely on this: a failed parse keeps whatever default they had put in the
      // output.
      EXPECT_TRUE(got.out_untouched) << where << ": value written on error";
      EXPECT_EQ(got.end, kEndSentinel) << where << ": end written on error";
    }
  }
}

// White space is skipped only before the sign, so "- 5" has no digits where they are needed. A
// second sign is a sign error, and so is any minus for an unsigned type, even in "-0". Parsing
// stops quietly at the first character that is no digit: "  42abc" gives 42 and offset 4, two
// spaces plus two digits.
TEST(Strint, WhiteSpaceSignsAndDigits) {
  expect_cases({
      {Kind::U32, 10, "  42abc", StrintParseNoError, 42, 4},
      {Kind::U32, 10, "\t\n\v\f\r 7", StrintParseNoError, 7},
      {Kind::U32, 10, "+5", StrintParseNoError, 5},
      {Kind::I32, 10, "-5", StrintParseNoError, -5},
      {Kind::I32, 10, "-0", StrintParseNoError, 0},
      {Kind::U32, 10, "-5", StrintParseSignError, 0},
      {Kind::U32, 10, "-0", StrintParseSignError, 0},
      {Kind::I32, 10, "--5", StrintParseSignError, 0},
      {Kind::I32, 10, "+-5", StrintParseSignError, 0},
      {Kind::I32, 10, "- 5", StrintParseAbsentError, 0},
      {Kind::U32, 10, "", StrintParseAbsentError, 0},
      {Kind::U32, 10, "   ", StrintParseAbsentError, 0},
      {Kind::U32, 10, "+", StrintParseAbsentError, 0},
      {Kind::U32, 10, "abc", StrintParseAbsentError, 0},
  });
}

// Base 0 takes the base from the prefix: "010" is octal 8, "0x1F" is 31, "0b101" is 5. An explicit
// base wins over the prefix, which is then merely skipped, so "0b101" in base 10 is 101. A prefix
// with no digit after it is an absent number, whereas "0g" has no prefix and gives 0 with the end
// at offset 1.
TEST(Strint, PrefixesAndBases) {
  expect_cases({
      {Kind::U32, 10, "010", StrintParseNoError, 10},
      {Kind::U32, 10, "0x1F", StrintParseNoError, 1, 3},  // prefix consumed, F is no decimal digit
      {Kind::U32, 10, "0b101", StrintParseNoError, 101},
      {Kind::U32, 0, "010", StrintParseNoError, 8},
      {Kind::U32, 0, "0x1F", StrintParseNoError, 31},
      {Kind::U32, 0, "0X1f", StrintParseNoError, 31},
      {Kind::U32, 0, "0b101", StrintParseNoError, 5},
      {Kind::U32, 0, "0B11", StrintParseNoError, 3},
      {Kind::U32, 0, "0", StrintParseNoError, 0},
      {Kind::U32, 0, "0g", StrintParseNoError, 0, 1},  // a lone '0' is a number
      {Kind::U32, 0, "09", StrintParseNoError, 0, 1},  // octal: 9 ends it
      {Kind::U32, 0, "0x", StrintParseAbsentError, 0},
      {Kind::U32, 0, "0b", StrintParseAbsentError, 0},
      {Kind::U32, 16, "1F", StrintParseNoError, 31},
      {Kind::U32, 16, "0X1f", StrintParseNoError, 31},
      {Kind::U32, 2, "0b101", StrintParseNoError, 5},
      {Kind::I32, 16, "-0x10", StrintParseNoError, -16},
  });
}

// In a base where the prefix letter is itself a digit, the text is digits:
// hexadecimal ids such as 0b10 or 0b must keep their value.
TEST(Strint, PrefixLetterThatIsADigitOfTheBaseIsReadAsDigit) {
  // The digits of base 12 go up to b (11), those of base 11 only up to a, which is why "0b1" is
  // 11-based digit 1 after a prefix there. In base 16 x is no digit, so "0x0b" loses its prefix
  // and the rest is read as 0xB. In base 36 x is 33 and z is 35, giving 33 * 36 + 35 = 1223.
  expect_cases({
      {Kind::U32, 16, "0b12", StrintParseNoError, 0xB12},
      {Kind::U32, 16, "0B", StrintParseNoError, 0xB},
      {Kind::U32, 16, "0b", StrintParseNoError, 0xB},
      {Kind::U16, 16, "0b10 rest", StrintParseNoError, 0xB10, 4},
      {Kind::U32, 16, "0x0b", StrintParseNoError, 0xB},
      {Kind::U32, 12, "0b", StrintParseNoError, 11},
      {Kind::U32, 11, "0b1", StrintParseNoError, 1},  // b is no digit in base 11: still a prefix
      {Kind::U32, 36, "0xz", StrintParseNoError, 33 * 36 + 35},
  });
}

// Each type is tried at its limit and one past it. For uint32 the two overflow steps are separate:
// in 4294967296 the product 4294967290 still fits and adding 6 passes the limit, while in
// 42949672950 multiplying by 10 already does. Leading zeros do not count towards overflow. Signed
// types reach one further below zero, so 2147483648 is accepted only with a minus.
TEST(Strint, LimitsOfEveryType) {
  expect_cases({
      {Kind::U32, 10, "4294967295", StrintParseNoError, 4294967295},
      {Kind::U32, 10, "4294967296", StrintParseOverflowError, 0},
      {Kind::U32, 10, "42949672950", StrintParseOverflowError, 0},
      {Kind::U32, 10, "99999999999x", StrintParseOverflowError, 0},
      {Kind::U32, 16, "FFFFFFFF", StrintParseNoError, 0xFFFFFFFF},
      {Kind::U32, 16, "100000000", StrintParseOverflowError, 0},
      {Kind::U32, 10, "000000000004294967295", StrintParseNoError, 4294967295},
      {Kind::I32, 10, "-2147483648", StrintParseNoError, INT32_MIN},
      {Kind::I32, 10, "2147483647", StrintParseNoError, INT32_MAX},
      {Kind::I32, 10, "2147483648", StrintParseOverflowError, 0},
      {Kind::I32, 10, "-2147483649", StrintParseOverflowError, 0},
      {Kind::I32, 16, "-80000000", StrintParseNoError, INT32_MIN},
      {Kind::U16, 10, "65535", StrintParseNoError, 65535},
      {Kind::U16, 10, "65536", StrintParseOverflowError, 0},
      {Kind::U8, 10, "255", StrintParseNoError, 255},
      {Kind::U8, 10, "256", StrintParseOverflowError, 0},
      {Kind::I8, 10, "-128", StrintParseNoError, -128},
      {Kind::I8, 10, "127", StrintParseNoError, 127},
      {Kind::I8, 10, "128", StrintParseOverflowError, 0},
      {Kind::I8, 10, "-129", StrintParseOverflowError, 0},
  });
}

// Either output may be null without affecting the other: the first calls check the status alone,
// the next stores only the value, and the last stores only the end.
TEST(Strint, EndAndOutMayBeOmitted) {
  EXPECT_EQ(strint_to_uint32("12", nullptr, nullptr, 10), StrintParseNoError);
  EXPECT_EQ(strint_to_uint32("x", nullptr, nullptr, 10), StrintParseAbsentError);
  int32_t value = 0;
  EXPECT_EQ(strint_to_int32("-12", nullptr, &value, 10), StrintParseNoError);
  EXPECT_EQ(value, -12);
  char* end = nullptr;
  const char* text = "7;";
  EXPECT_EQ(strint_to_int8(text, &end, nullptr, 10), StrintParseNoError);
  EXPECT_EQ(end, text + 1);
}

// A null text is a programming error that halts, unlike an empty text, which returns
// `StrintParseAbsentError`.
TEST(StrintDeathTest, MissingTextCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] { (void)strint_to_uint32(nullptr, nullptr, nullptr, 10); }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed");
}

}  // namespace
