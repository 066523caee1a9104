// The toolbox's colour conversion for the rainbow. Kept apart from the
// presets: the toolbox's 3-byte colour and the status light's 4-byte one
// share a name, so this file sees only the toolbox's (its declaration is in
// status_lights_presets.h).
#include "toolbox_r39/color.h"

extern "C" void status_lights_hsv_to_rgb(uint8_t h, uint8_t s, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const Color rgb = color_hsv_to_rgb(ColorHsv{h, s, v});
  *r = rgb.r;
  *g = rgb.g;
  *b = rgb.b;
}
