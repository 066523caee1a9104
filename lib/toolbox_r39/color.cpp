/*
 * Turns HSV into RGB with integers alone: hue selects a region, and the position inside it sets
 * the channel between full and lowest.
 */
#include "toolbox_r39/color.h"

namespace {

constexpr unsigned kRegionSize = 43;

// The shift divides by 256, so scale(255, 255) is 254.
constexpr uint8_t scale(unsigned v, unsigned factor) { return static_cast<uint8_t>((v * factor) >> 8); }

}  // namespace

Color color_hsv_to_rgb(ColorHsv hsv) {
  const unsigned v = hsv.v;
  const unsigned s = hsv.s;
  if (s == 0) {
    return Color{hsv.v, hsv.v, hsv.v};
  }

  // Hue 100 gives region 2 and remainder (100 - 86) * 6 = 84.
  const unsigned region = hsv.h / kRegionSize;                    // 0 to 5
  const unsigned remainder = (hsv.h - region * kRegionSize) * 6;  // 0 to 252

  const uint8_t p = scale(v, 255 - s);
  const uint8_t q = scale(v, 255 - ((s * remainder) >> 8));
  const uint8_t t = scale(v, 255 - ((s * (255 - remainder)) >> 8));
  const uint8_t full = hsv.v;

  switch (region) {
    case 0: return Color{full, t, p};
    case 1: return Color{q, full, p};
    case 2: return Color{p, full, t};
    case 3: return Color{p, q, full};
    case 4: return Color{t, p, full};
    default:  // hues 215 to 255
      return Color{full, p, q};
  }
}
