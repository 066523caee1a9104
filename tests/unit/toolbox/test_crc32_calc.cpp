/*
 * Checks the table of one-call and chained results of `crc32_calc_buffer` against a known check
 * value and against a slow bit-by-bit CRC computed here. The chaining rule under test is that a
 * call's result is the next call's first argument, with 0 to begin. An empty buffer must hand that
 * argument back, even with a null pointer, while a null pointer with a nonzero size must halt.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime_test.h"
#include "toolbox_r39/crc32_calc.h"

namespace {

// Bit-at-a-time reference of the same CRC.
uint32_t reference_crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      // The low bit leaves first, so the polynomial is in its reflected form and the register
      // shifts right.
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return ~crc;
}

TEST(Crc32Calc, StandardCheckValueInOneCallAndChained) {
  const char* text = "123456789";
  EXPECT_EQ(crc32_calc_buffer(0, text, 9), 0xCBF43926u);
  const uint32_t first = crc32_calc_buffer(0, "1234", 4);
  EXPECT_EQ(crc32_calc_buffer(first, "56789", 5), 0xCBF43926u);
}

TEST(Crc32Calc, EmptyBufferLeavesTheCrcUnchanged) {
  EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
  EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, nullptr, 0), 0xCBF43926u);
  EXPECT_EQ(crc32_calc_buffer(0x12345678u, "x", 0), 0x12345678u);
}

// Every byte value, in buffers cut at every point: the chained result always
// equals the one-call result and the bitwise reference.
TEST(Crc32Calc, MatchesBitwiseReferenceForAnySplit) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) {
    // 167 is odd, so the first 256 indexes give 256 different bytes; the remaining 44 repeat the
    // start of the sequence.
    data[i] = static_cast<uint8_t>(i * 167 + 13);
  }
  const uint32_t expected = reference_crc32(data);
  ASSERT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected);
  // Both ends are included: at cut 0 the head is empty, and at cut 300 the tail is.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    const uint32_t head = crc32_calc_buffer(0, data.data(), cut);
    ASSERT_EQ(crc32_calc_buffer(head, data.data() + cut, data.size() - cut), expected) << "cut at " << cut;
  }
}

TEST(Crc32CalcDeathTest, NullBufferWithBytesCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] { (void)crc32_calc_buffer(0, nullptr, 4); }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed");
}

}  // namespace
