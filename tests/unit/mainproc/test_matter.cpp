// mainproc's Matter frames and its QR writer: frames of each type to the
// device and back, and the QR code's error correction and format against
// published values.
#include <gtest/gtest.h>

#include "mainproc/matter.h"

namespace {

namespace matter = mainproc::matter;

TEST(MatterFrames, AreZeroFilledWithTheirFieldsInPlace) {
  const uint8_t declaration[3] = {0x30, 0x81, 0x01};
  auto init = matter::initialization(7, "rev C", declaration);
  ASSERT_EQ(init.size(), 538u);
  EXPECT_EQ(init[0], 0x01);
  EXPECT_EQ(init[1], 0x01);
  EXPECT_EQ(init[2], 7);
  EXPECT_EQ(std::string(init.begin() + 3, init.begin() + 8), "rev C");
  EXPECT_EQ(init[23], 3);
  EXPECT_EQ(init[24], 0);
  EXPECT_EQ(init[25], 0x30);
  EXPECT_EQ(std::count(init.begin() + 28, init.end(), 0), 538 - 28);
  EXPECT_EQ(matter::startup_mode(2)[2], 2);
  EXPECT_EQ(matter::switch_state(true)[0], 0x03);
  EXPECT_THROW(matter::initialization(0, std::string(21, 'x'), {}), std::invalid_argument);
}

TEST(MatterFrames, FromTheDeviceParseOnlyWhenWhole) {
  mainproc::Bytes codes(538, 0);
  codes[0] = 0x07;
  codes[1] = 0x01;
  const std::string qr = "MT:-24J0AFN00KA0648G00", manual = "3497-011-2332";
  std::copy(qr.begin(), qr.end(), codes.begin() + 2);
  std::copy(manual.begin(), manual.end(), codes.begin() + 258);
  auto e = matter::parse_event(codes);
  ASSERT_TRUE(e);
  EXPECT_EQ(matter::describe(*e), "pairing qr=MT:-24J0AFN00KA0648G00 manual=3497-011-2332");
  std::fill(codes.begin() + 258, codes.end(), '1');  // no terminator in the field
  EXPECT_FALSE(matter::parse_event(codes));
  codes.resize(537);
  EXPECT_FALSE(matter::parse_event(codes));
  mainproc::Bytes status(538, 0);
  status[0] = 0x08;
  status[1] = 0x01;
  status[2] = 4;  // MAX is never sent
  EXPECT_FALSE(matter::parse_event(status));
  status[2] = 3;
  EXPECT_EQ(matter::describe(*matter::parse_event(status)), "commissioning failed");
}

// The worked example of the QR code standard's tutorials: "HELLO WORLD" at
// level M gives these 16 data and 10 error-correction codewords.
TEST(MatterQr, ErrorCorrectionOfAKnownMessage) {
  const std::vector<uint8_t> data = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
  EXPECT_EQ(matter::qr_error_correction(data, 10),
            (std::vector<uint8_t>{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
}

TEST(MatterQr, TheCodeHasItsFinderTimingAndFormat) {
  auto m = matter::qr_modules("MT:-24J0AFN00KA0648G00");
  ASSERT_EQ(m.size(), 21u);  // version 1
  for (auto [x0, y0] : {std::pair{0, 0}, std::pair{14, 0}, std::pair{0, 14}}) {
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(m[y0][x0 + i] && m[y0 + 6][x0 + i] && m[y0 + i][x0] && m[y0 + i][x0 + 6]);
    }
    EXPECT_TRUE(m[y0 + 3][x0 + 3]);
    EXPECT_FALSE(m[y0 + 1][x0 + 1]);
  }
  for (int i = 8; i < 13; ++i) EXPECT_EQ(m[6][i], i % 2 == 0) << i;
  // Level L with mask 0: the format bits 111011111000100, next to the top-left finder.
  const std::string format = "111011111000100";
  const int at[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                         {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(m[at[i][1]][at[i][0]], format[14 - i] == '1') << "format bit " << i;
  EXPECT_TRUE(m[21 - 8][8]) << "the dark module";
  EXPECT_EQ(matter::qr_modules(std::string(48, 'A')).size(), 0u) << "longer than version 2 holds";
  EXPECT_EQ(matter::qr_modules("lower case").size(), 0u);
  EXPECT_EQ(matter::qr_lines("MT:1").size(), (21u + 4 + 1) / 2);
}

}  // namespace
