// The status light's presets and its gamma step, without the PWM.
#include <gtest/gtest.h>

#include "runtime_test.h"
#include "status_lights/status_lights.h"

namespace {

TEST(StatusLightsScale, GammaStepInSinglePrecision) {
  struct Case {
    uint8_t in;
    float brightness;
    uint8_t out;
  };
  const Case cases[] = {
      {255, 1.0f, 255}, {255, 0.5f, 60}, {1, 1.0f, 1}, {0, 1.0f, 0},     {200, 0.0f, 0},
      {255, -0.0f, 0},  {128, 0.5f, 30}, {1, 0.5f, 0}, {255, 0.25f, 14},
  };
  // Brightness goes through a curve before it multiplies the component: 0.5 turns 255 into 60, a
  // factor of about 0.235. The same factor takes 128 to 30 and rounds 1 down to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(status_lights_scale_component(c.in, c.brightness), c.out) << int(c.in) << " at " << c.brightness;
  }
  // The initialiser order is blue, green, red, alpha, so the 255 here is red and comes out as 60.
  Color colour = {10, 20, 255, 0x7F};
  status_lights_apply_brightness(&colour, 0.5f);
  EXPECT_EQ(colour.r, 60);
  EXPECT_EQ(colour.a, 0x7F) << "alpha is never scaled";
}

// Runs `steps` steps of a preset from `colour` and returns the outputs.
std::vector<Color> steps(const StatusLightsPresetBase& preset, Color colour, int count) {
  StatusLightsGenericPreset* state = preset.alloc(&colour);
  std::vector<Color> out;
  for (int i = 0; i < count; ++i) {
    // Each step gets a fresh, recognisable output, so a channel that the preset does not write
    // keeps its seed: blue 1, green 2, red 3, alpha 4.
    Color c = {1, 2, 3, 4};
    preset.run(state, &c);
    out.push_back(c);
  }
  // The state came from this preset's own alloc, so it goes back through the same preset's free.
  preset.free(state);
  return out;
}

TEST(StatusLightsPresets, FadeRunsItsLevelsUpAndDownAndAgain) {
  runtime_test::run([] {
    // Index i holds level i + 1 up to 128 at index 127, then falls by one a step to 0 at index
    // 255. A full cycle is 256 steps, and the 257th shows the restart.
    auto out = steps(status_lights_preset_fade, Color{255, 128, 64, 0xFF}, 257);
    // Level 1, then 128 (the colour itself), then 0, then 1 again.
    EXPECT_EQ(out[0].b, 2);
    // Green is 128 x 1/128 = 1, while blue is 255/128, rounded up to 2.
    EXPECT_EQ(out[0].g, 1);
    EXPECT_EQ(out[127].b, 255);
    EXPECT_EQ(out[127].g, 128);
    EXPECT_EQ(out[127].r, 64);
    EXPECT_EQ(out[128].r, 64) << "level 127: 64 x 127/128, rounded";
    EXPECT_EQ(out[128].g, 127);
    EXPECT_EQ(out[255].b, 0);
    EXPECT_EQ(out[255].r, 0);
    EXPECT_EQ(out[256].b, out[0].b);
    EXPECT_EQ(out[0].a, 4) << "fade leaves alpha alone";
  });
}

TEST(StatusLightsPresets, BlinkStartsLitAndAlternatesEvenWhenDark) {
  runtime_test::run([] {
    auto lit = steps(status_lights_preset_blink, Color{1, 2, 3, 0x10}, 4);
    EXPECT_EQ(lit[0].r, 3);
    EXPECT_EQ(lit[0].a, 0x10);
    EXPECT_EQ(lit[1].r, 0);
    EXPECT_EQ(lit[1].a, 0xFF);
    EXPECT_EQ(lit[2].r, 3);
    // With a black colour both phases have the same r, g and b, so only alpha tells them apart:
    // the colour's own 0 when lit, 0xFF when dark.
    auto dark = steps(status_lights_preset_blink, Color{0, 0, 0, 0}, 2);
    EXPECT_EQ(dark[0].a, 0);
    EXPECT_EQ(dark[1].a, 0xFF) << "the dark phase still comes";
  });
}

TEST(StatusLightsPresets, RainbowStartsAtHue1DimAndMapsChannelsByName) {
  runtime_test::run([] {
    auto out = steps(status_lights_preset_rainbow_gradient, Color{9, 9, 9, 9}, 256);
    uint8_t r, g, b;
    // The first step has to match hue 1 at full saturation and value 16, whatever colour was
    // passed to alloc. The helper returns red first while Color stores blue first, so a copy by
    // position would swap the two.
    status_lights_hsv_to_rgb(1, 255, 16, &r, &g, &b);
    EXPECT_EQ(out[0].r, r);
    EXPECT_EQ(out[0].g, g);
    EXPECT_EQ(out[0].b, b);
    EXPECT_GT(out[0].r, out[0].b) << "near hue 0 the light is red";
    EXPECT_EQ(out[0].a, 0);
    // The value of 16 caps every channel over all 256 steps.
    for (const Color& c : out) EXPECT_LE(std::max({c.r, c.g, c.b}), 16);
    auto stat = steps(status_lights_preset_static_color, Color{5, 6, 7, 8}, 3);
    EXPECT_EQ(stat[2].b, 5);
    EXPECT_EQ(stat[2].r, 7);
  });
}

TEST(StatusLightsPresets, TableHasNoOffEntryAndPositivePeriods) {
  EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
  // The leading 0 only keeps the indexes in line with the list, as the loop starts at 1. A new
  // preset needs its period added here, since the loop runs to StatusLightsPresetsCount.
  const int periods[] = {0, 1000, 10, 16, 500};
  for (int p = 1; p < StatusLightsPresetsCount; ++p) EXPECT_EQ(status_lights_preset_list[p]->period_ms, periods[p]);
}

}  // namespace
