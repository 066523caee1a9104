// Presets of the status light: small animations stepped by the status lights
// service's timer. Each step returns the next colour, before brightness.
#pragma once

#include "status_lights/status_lights_color.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  StatusLightsPresetOff = 0,
  StatusLightsPresetStaticColor = 1,
  StatusLightsPresetFade = 2,
  StatusLightsPresetRainbowGradient = 3,
  StatusLightsPresetBlink = 4,
  StatusLightsPresetsCount = 5,
} StatusLightsPreset;

// A preset's own state; each preset knows its real type.
typedef void StatusLightsGenericPreset;

typedef StatusLightsGenericPreset* (*StatusLightsPresetAlloc)(const Color* color);
typedef void (*StatusLightsPresetFree)(StatusLightsGenericPreset* preset);
typedef void (*StatusLightsPresetRun)(StatusLightsGenericPreset* preset, Color* color);

typedef struct {
  int period_ms;  // step period
  StatusLightsPresetAlloc alloc;
  StatusLightsPresetFree free;
  StatusLightsPresetRun run;
} StatusLightsPresetBase;

typedef struct {
  Color color;
} StaticColor;

typedef struct {
  uint8_t tick;
  Color color;
} Fade;

// Hue, saturation, value and alpha, 0-255 each.
typedef struct {
  uint8_t h;
  uint8_t s;
  uint8_t v;
  uint8_t a;
} StatusLightsColorHsv;

typedef struct {
  StatusLightsColorHsv color;
} RainbowGradient;

typedef struct {
  Color color;
  bool is_on;
} Blink;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// Indexed by StatusLightsPreset; Off has no entry (NULL).
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];

StatusLightsGenericPreset* static_color_alloc(const Color* color);
void static_color_free(StatusLightsGenericPreset* preset);
void static_color_run(StatusLightsGenericPreset* preset, Color* color);
StatusLightsGenericPreset* fade_alloc(const Color* color);
void fade_free(StatusLightsGenericPreset* preset);
void fade_run(StatusLightsGenericPreset* preset, Color* color);
StatusLightsGenericPreset* rainbow_gradient_alloc(const Color* color);
void rainbow_gradient_free(StatusLightsGenericPreset* preset);
void rainbow_gradient_run(StatusLightsGenericPreset* preset, Color* color);
StatusLightsGenericPreset* blink_alloc(const Color* color);
void blink_free(StatusLightsGenericPreset* preset);
void blink_run(StatusLightsGenericPreset* preset, Color* color);

// Fade's output component for a colour component and a level of 0 to 128:
// the component scaled by level/128, rounded.
uint8_t fade_scale(uint8_t component, uint8_t level);
// The toolbox's HSV conversion, as red, green and blue bytes.
void status_lights_hsv_to_rgb(uint8_t h, uint8_t s, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b);

VEXU_EXTERN_C_END
