// The board's one reading and writing of six-byte addresses.
#include <gtest/gtest.h>

#include <string>

#include "sim/mac_address.h"

namespace {

// Checks that the parser takes only six two-digit hex pairs joined by colons, in either letter
// case, and that text and bytes convert back and forth without loss. Text is written in array
// order, so an address stored with its least significant byte first must go through reversed
// before it reads the usual way.
TEST(MacAddress, ReadsSixHexPairsInReadingOrderAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"02:91:7A:5E:00:01", true},   {"02:91:7a:5e:00:01", true},  {"02:91:7A:5E:00:0", false},
      {"02:91:7A:5E:00:011", false}, {"02-91-7A-5E-00-01", false}, {"02:91:7A:5E:00:0G", false},
      {" 2:91:7A:5E:00:01", false},  {"+2:91:7A:5E:00:01", false}, {"", false},
  };
  for (const Case& c : cases) {
    // The nines stand for the caller's old contents, which a refused text must leave whole, even
    // when only its last digit is bad.
    sim::MacBytes bytes{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(sim::parse_mac(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, (sim::MacBytes{0x02, 0x91, 0x7A, 0x5E, 0x00, 0x01})) << c.text;
    } else {
      EXPECT_EQ(bytes, (sim::MacBytes{9, 9, 9, 9, 9, 9})) << c.text;
    }
  }
}

TEST(MacAddress, TextRoundTripsAndReversedGivesTheRadioOrder) {
  const sim::MacBytes stored{0x02, 0x00, 0x5E, 0x7A, 0x91, 0x02};  // least significant byte first
  EXPECT_EQ(sim::mac_text(stored), "02:00:5E:7A:91:02");
  EXPECT_EQ(sim::mac_text(sim::reversed(stored)), "02:91:7A:5E:00:02");
  sim::MacBytes back{};
  ASSERT_TRUE(sim::parse_mac(sim::mac_text(sim::reversed(stored)), &back));
  EXPECT_EQ(sim::reversed(back), stored);
}

}  // namespace
