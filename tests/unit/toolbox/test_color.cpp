#include <gtest/gtest.h>

#include <algorithm>

#include "toolbox_r39/color.h"

namespace {

struct HsvCase {
  ColorHsv hsv;
  Color rgb;
};

TEST(ColorHsvToRgb, KnownColoursOfEveryRegion) {
  const HsvCase cases[] = {
      {{0, 255, 255}, {255, 0, 0}},      // region 0, start: red
      {{43, 255, 255}, {254, 255, 0}},   // region 1, start
      {{100, 255, 255}, {0, 255, 84}},   // region 2
      {{128, 255, 255}, {0, 255, 252}},  // region 2, end
      {{150, 255, 255}, {0, 129, 255}},  // region 3
      {{200, 128, 100}, {82, 49, 100}},  // region 4, partial saturation
      {{255, 255, 255}, {255, 0, 15}},   // region 5, last hue
  };
  for (const auto& c : cases) {
    const Color rgb = color_hsv_to_rgb(c.hsv);
    EXPECT_EQ(rgb.r, c.rgb.r) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s) << " v=" << int(c.hsv.v);
    EXPECT_EQ(rgb.g, c.rgb.g) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s) << " v=" << int(c.hsv.v);
    EXPECT_EQ(rgb.b, c.rgb.b) << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s) << " v=" << int(c.hsv.v);
  }
}

TEST(ColorHsvToRgb, NoSaturationIsGreyOfTheValueForEveryHue) {
  for (int h = 0; h <= 255; ++h) {
    const Color rgb = color_hsv_to_rgb(ColorHsv{static_cast<uint8_t>(h), 0, 77});
    EXPECT_EQ(rgb.r, 77) << "h=" << h;
    EXPECT_EQ(rgb.g, 77) << "h=" << h;
    EXPECT_EQ(rgb.b, 77) << "h=" << h;
  }
}

// Whatever the hue, the brightest channel carries the value and the dimmest
// one the value less the saturation: a wrong region table breaks this.
TEST(ColorHsvToRgb, ValueIsTheBrightestChannelAndSaturationSetsTheDimmest) {
  for (int h = 0; h <= 255; ++h) {
    for (int s : {1, 64, 128, 200, 255}) {
      for (int v : {0, 16, 100, 255}) {
        const Color rgb =
            color_hsv_to_rgb(ColorHsv{static_cast<uint8_t>(h), static_cast<uint8_t>(s), static_cast<uint8_t>(v)});
        const int high = std::max({rgb.r, rgb.g, rgb.b});
        const int low = std::min({rgb.r, rgb.g, rgb.b});
        ASSERT_EQ(high, v) << "h=" << h << " s=" << s << " v=" << v;
        ASSERT_EQ(low, (v * (255 - s)) >> 8) << "h=" << h << " s=" << s << " v=" << v;
      }
    }
  }
}

}  // namespace
