/*
 * Tests hexadecimal conversion at three levels: one character to a nibble, two characters to a
 * byte, and a string to a byte buffer. Outputs are filled with marker values before each call, so
 * the tests see both a wrong result and a write that should not have happened. The string cases
 * need the test runtime because they allocate a `VexuString`; the character cases call the
 * converters directly. Null pointers are tried last, each in a death test of its own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "runtime_test.h"
#include "toolbox_r39/hex.h"
#include "vexu/core/vexu_string.h"

namespace {

using testing::ExitedWithCode;

TEST(HexCharToNibble, EveryCharacter) {
  // The counter is an int because a signed 8-bit one could not pass 127 to end the loop.
  for (int c = -128; c <= 127; ++c) {
    const char ch = static_cast<char>(c);
    // 0xAA cannot be a nibble (0 to 15), so finding it afterwards proves that nothing was written.
    uint8_t nibble = 0xAA;
    const bool ok = hex_char_to_hex_nibble(ch, &nibble);
    // `isxdigit` is undefined for negative values other than EOF, hence the cast to unsigned char.
    const bool is_hex = std::isxdigit(static_cast<unsigned char>(ch)) != 0;
    ASSERT_EQ(ok, is_hex) << "character " << c;
    if (is_hex) {
      ASSERT_EQ(nibble, std::stoi(std::string(1, ch), nullptr, 16)) << "character " << c;
    } else {
      ASSERT_EQ(nibble, 0xAA) << "written for character " << c;
    }
  }
}

TEST(HexCharToUint8, ConvertsPairsAndLeavesValueOnFailure) {
  struct Case {
    char hi, low;
    bool ok;
    uint8_t value;
  };
  const Case cases[] = {
      {'0', '0', true, 0x00},  {'f', 'F', true, 0xFF},  {'A', '5', true, 0xA5},  {'0', 'a', true, 0x0A},
      {'g', '0', false, 0x5C}, {'0', 'g', false, 0x5C}, {' ', '1', false, 0x5C}, {'1', '\0', false, 0x5C},
  };
  for (const auto& c : cases) {
    // Failing rows expect this same 0x5C, so a half-converted pair such as '1' and '\0' must not
    // reach the output.
    uint8_t value = 0x5C;
    EXPECT_EQ(hex_char_to_uint8(c.hi, c.low, &value), c.ok) << c.hi << c.low;
    EXPECT_EQ(value, c.value) << c.hi << c.low;
  }
}

// One conversion and the state it must leave. `ok` is false when no pair was converted as well as
// when a bad pair was met: "7" fails, yet "0a1" succeeds with one byte.
struct BytesCase {
  const char* text;
  size_t room;
  bool ok;
  std::vector<uint8_t> bytes;  // the buffer afterwards (room + 1 guard byte, initially 0xEE)
  size_t written;
};

TEST(HexStringToBytes, ConvertsPairsUpToTheRoom) {
  const std::vector<BytesCase> cases = {
      {"0aFF", 2, true, {0x0A, 0xFF, 0xEE}, 2},
      {"0a1", 2, true, {0x0A, 0xEE, 0xEE}, 1},    // odd last character ignored
      {"0aZZ", 2, false, {0x0A, 0xEE, 0xEE}, 1},  // bytes before the bad pair stay
      {"", 2, false, {0xEE, 0xEE, 0xEE}, 0},
      {"7", 2, false, {0xEE, 0xEE, 0xEE}, 0},
      {"Z0", 2, false, {0xEE, 0xEE, 0xEE}, 0},
      {"0aFF", 0, false, {0xEE}, 0},                   // no room: nothing tried
      {"0102030405", 2, true, {0x01, 0x02, 0xEE}, 2},  // longer text: the first pairs only
      {"0102zz", 2, true, {0x01, 0x02, 0xEE}, 2},      // the bad pair lies beyond the room
  };
  runtime_test::run([&] {
    VexuString* text = vexu_string_alloc();
    for (const auto& c : cases) {
      vexu_string_set_str(text, c.text);
      // The extra byte lies just past the room given to the converter; if it is no longer 0xEE,
      // the converter wrote too far.
      std::vector<uint8_t> bytes(c.room + 1, 0xEE);
      // 99 matches no expected count, so the converter has to store the count on failure too,
      // including 0 when there is no room.
      size_t written = 99;
      EXPECT_EQ(hex_string_to_bytes(text, bytes.data(), c.room, &written), c.ok) << '"' << c.text << '"';
      EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
      EXPECT_EQ(written, c.written) << '"' << c.text << '"';

      // Without a count the conversion is the same.
      std::vector<uint8_t> again(c.room + 1, 0xEE);
      EXPECT_EQ(hex_string_to_bytes(text, again.data(), c.room, nullptr), c.ok) << '"' << c.text << '"';
      EXPECT_EQ(again, c.bytes) << '"' << c.text << '"';
    }
    vexu_string_free(text);
  });
}

TEST(HexDeathTest, MissingOutputOrInputCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  const std::vector<Case> cases = {
      {"nibble", [] { (void)hex_char_to_hex_nibble('1', nullptr); }},
      {"uint8", [] { (void)hex_char_to_uint8('1', '2', nullptr); }},
      {"string",
       [] {
         uint8_t bytes[2];
         (void)hex_string_to_bytes(nullptr, bytes, sizeof bytes, nullptr);
       }},
      {"bytes",
       [] {
         // The string is not freed, since the next call is expected to end the death test's
         // process.
         VexuString* text = vexu_string_alloc_set_str("0a");
         (void)hex_string_to_bytes(text, nullptr, 2, nullptr);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(runtime_test::run_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode),
                "\\[Test\\] vexu_check failed")
        << c.name;
  }
}

}  // namespace
