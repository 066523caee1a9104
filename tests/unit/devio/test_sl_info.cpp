// The SlInfo frame: texts cut to 128 characters, always terminated, nothing
// after the terminator but zeros.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sl_info/sl_info.h"

namespace {

TEST(SlInfoFrame, CutsLongTextsAndZeroesTheRest) {
  SlInfoIntercomFrame frame;
  std::memset(&frame, 0xA5, sizeof frame);  // what the stack held before
  const std::string long_value(200, 'v');
  sl_info_fill_frame(&frame, "sl_key", long_value.c_str(), false);
  EXPECT_STREQ(frame.key, "sl_key");
  EXPECT_EQ(std::string(frame.value), long_value.substr(0, 128));
  EXPECT_EQ(frame.is_last, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
  for (size_t i = 6; i < 129; ++i) EXPECT_EQ(bytes[i], 0) << "key byte " << i;
  EXPECT_EQ(bytes[129 + 128], 0);

  std::memset(&frame, 0xA5, sizeof frame);
  sl_info_fill_frame(&frame, std::string(128, 'k').c_str(), "", true);
  EXPECT_EQ(std::strlen(frame.key), 128u);
  EXPECT_EQ(frame.value[0], '\0');
  EXPECT_EQ(frame.is_last, 1);
}

}  // namespace
