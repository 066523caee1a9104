// The status light's colour: four bytes b, g, r, a in this order, as they
// travel in StatusLights commands. `a` goes along but never reaches the light.
// (The toolbox's 3-byte colour is a different type.)
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct __attribute__((packed)) {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
} Color;

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(Color) == 4, "a status light colour is 4 bytes");
#endif
