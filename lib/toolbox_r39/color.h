// Colour conversion for light effects: HSV with 8-bit components to RGB.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// An RGB colour, 8 bits a channel.
typedef struct {
  uint8_t r;
  uint8_t g;
  uint8_t b;
} Color;

// An HSV colour: hue over the full circle in 0-255, saturation and value 0-255.
typedef struct {
  uint8_t h;
  uint8_t s;
  uint8_t v;
} ColorHsv;

// Integer conversion: the hue circle is cut into six regions of 43 steps.
Color color_hsv_to_rgb(ColorHsv hsv);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(Color) == 3, "Color is three bytes");
static_assert(sizeof(ColorHsv) == 3, "ColorHsv is three bytes");
#endif
