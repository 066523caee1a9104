// The board words' parser (sim/word_parse.h).
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/word_parse.h"

// The parser every board word, the commissioner and the phones read their
// numbers with: 64 bits with the sign in every build, a whole word, and
// nothing beyond.
TEST(BoardWordParse, NumbersAtTheLimits) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The base follows the prefix as in C, so 010 is octal and gives 8. The last accepted values are
  // the two ends of int64_t, and one step past either is refused, not clamped or wrapped.
  const Case numbers[] = {
      {"0", true, 0},
      {"2147483647", true, 2147483647},
      {"2147483648", true, 2147483648},
      {"-2147483649", true, -2147483649},
      {"4294967295", true, 4294967295},
      {"0xFFFFFFFF", true, 0xFFFFFFFF},
      {"4294967296", true, 4294967296},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", true, INT64_MAX},
      {"010", true, 8},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"0x8000000000000000", false, 0},
      {"", false, 0},
      {"12x", false, 0},
      {"0x", false, 0},
      {"1 ", false, 0},
  };
  for (const Case& c : numbers) {
    // No row expects -7, so a parser that reports success without storing a number is caught.
    int64_t n = -7;
    EXPECT_EQ(board::parse_number(c.text, &n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.text;
    }
  }

  struct Range {
    const char* text;
    int64_t min, max;
    bool ok;
  };
  // Both bounds are inclusive: 4294967295 passes with a maximum of UINT32_MAX and 4294967296 does
  // not. The last row overflows 64 bits, so it fails before any range could admit it.
  const Range ranges[] = {
      {"4294967295", 0, UINT32_MAX, true},
      {"4294967296", 0, UINT32_MAX, false},
      {"-1", 0, UINT32_MAX, false},
      {"0", 0, UINT32_MAX, true},
      {"-32768", INT16_MIN, INT16_MAX, true},
      {"32768", INT16_MIN, INT16_MAX, false},
      {"-32769", INT16_MIN, INT16_MAX, false},
      {"99999999999999999999", 0, INT64_MAX, false},
  };
  for (const Range& r : ranges) {
    int64_t n = 0;
    EXPECT_EQ(board::parse_in_range(r.text, r.min, r.max, &n), r.ok) << r.text;
  }

  struct Count {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  // Counts come back unsigned but still stop at INT64_MAX: 9223372036854775808 is refused even
  // with a maximum of UINT64_MAX. A minus sign is refused too, so -1 never turns into a huge
  // count.
  const Count counts[] = {
      {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF, false, 0},
      {"9223372036854775807", INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", UINT64_MAX, false, 0},
      {"-1", UINT64_MAX, false, 0},
      {"0xFFFF", 0xFFFF, true, 0xFFFF},
  };
  for (const Count& c : counts) {
    uint64_t n = 0;
    EXPECT_EQ(board::parse_count(c.text, c.max, &n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.text;
    }
  }
}
