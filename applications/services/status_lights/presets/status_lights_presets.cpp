// The four presets and their table.
#include "status_lights/presets/status_lights_presets.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"

namespace {

// Zeroing gives every preset a defined start, which Fade relies on for its tick. No constructor
// runs, so T must be a plain struct.
template <typename T>
T* new_state() {
  auto* state = static_cast<T*>(pvPortMalloc(sizeof(T)));
  memset(state, 0, sizeof(T));
  return state;
}

// Counterpart of new_state: the memory goes back to the same heap and no destructor runs, so a
// state must not own anything else.
void free_state(StatusLightsGenericPreset* preset) {
  vexu_check(preset != nullptr);
  vPortFree(preset);
}

constexpr Color kDark = {0, 0, 0, 0xFF};
constexpr uint8_t kRainbowSaturation = 255;
// A low value out of 255 keeps the rainbow dim, whatever its hue.
constexpr uint8_t kRainbowValue = 16;

}  // namespace

extern "C" {

StatusLightsGenericPreset* static_color_alloc(const Color* color) {
  vexu_check(color != nullptr);
  auto* state = new_state<StaticColor>();
  // The colour is copied, so the caller's need not outlive this call.
  state->color = *color;
  return state;
}

void static_color_free(StatusLightsGenericPreset* preset) { free_state(preset); }

// Keeps no progress: each step writes the same colour again, alpha included.
void static_color_run(StatusLightsGenericPreset* preset, Color* color) {
  vexu_check(preset != nullptr && color != nullptr);
  *color = static_cast<StaticColor*>(preset)->color;
}

StatusLightsGenericPreset* fade_alloc(const Color* color) {
  vexu_check(color != nullptr);
  auto* state = new_state<Fade>();
  state->color = *color;
  return state;
}

void fade_free(StatusLightsGenericPreset* preset) { free_state(preset); }

// Scales by level/128, adding half the divisor to round to nearest: 100 at level 64 gives (6400 +
// 64) / 128 = 50, and 255 at level 128 gives 255. The cap matters only for levels above 128, which
// fade_run does not pass.
uint8_t fade_scale(uint8_t component, uint8_t level) {
  const unsigned scaled = (static_cast<unsigned>(component) * level + 64u) / 128u;
  return static_cast<uint8_t>(scaled > 255u ? 255u : scaled);
}

void fade_run(StatusLightsGenericPreset* preset, Color* color) {
  vexu_check(preset != nullptr && color != nullptr);
  auto* state = static_cast<Fade*>(preset);
  const uint8_t t = state->tick;
  // The 8-bit tick wraps from 255 to 0, so the fade repeats every 256 steps. Ticks 0, 127, 128 and
  // 255 give levels 1, 128, 127 and 0.
  state->tick = static_cast<uint8_t>(t + 1);
  // Up from 1 to 128 over 128 steps, then down to 0 over the next 128.
  const auto level = static_cast<uint8_t>(t < 128 ? t + 1 : 255 - t);
  // Always scales the stored colour, not the previous output, so rounding errors do not add up.
  // Alpha is not written and keeps what the caller had there.
  color->r = fade_scale(state->color.r, level);
  color->g = fade_scale(state->color.g, level);
  color->b = fade_scale(state->color.b, level);
}

// The rainbow makes its own colours, so the argument is ignored and may be null.
StatusLightsGenericPreset* rainbow_gradient_alloc(const Color* /*color*/) {
  auto* state = new_state<RainbowGradient>();
  state->color.h = 0;
  state->color.s = kRainbowSaturation;
  state->color.v = kRainbowValue;
  return state;
}

void rainbow_gradient_free(StatusLightsGenericPreset* preset) { free_state(preset); }

void rainbow_gradient_run(StatusLightsGenericPreset* preset, Color* color) {
  vexu_check(preset != nullptr && color != nullptr);
  auto* state = static_cast<RainbowGradient*>(preset);
  // The hue moves on before it is converted, so the first step shows hue 1. It wraps from 255 to
  // 0, which closes the colour circle after 256 steps.
  state->color.h = static_cast<uint8_t>(state->color.h + 1);
  status_lights_hsv_to_rgb(state->color.h, state->color.s, state->color.v, &color->r, &color->g, &color->b);
  color->a = 0;
}

StatusLightsGenericPreset* blink_alloc(const Color* color) {
  vexu_check(color != nullptr);
  auto* state = new_state<Blink>();
  state->color = *color;
  // Off here means that the first step shows the colour, not darkness.
  state->is_on = false;
  return state;
}

void blink_free(StatusLightsGenericPreset* preset) { free_state(preset); }

void blink_run(StatusLightsGenericPreset* preset, Color* color) {
  vexu_check(preset != nullptr && color != nullptr);
  auto* state = static_cast<Blink*>(preset);
  *color = state->is_on ? kDark : state->color;
  // Flipped after the output is chosen: steps 1, 3 and 5 show the colour, steps 2 and 4 are dark.
  state->is_on = !state->is_on;
}

// stack: @status-lights-preset += static_color_alloc, static_color_free, static_color_run
// stack: @status-lights-preset += fade_alloc, fade_free, fade_run, blink_alloc, blink_free, blink_run
// stack: @status-lights-preset += rainbow_gradient_alloc, rainbow_gradient_free, rainbow_gradient_run
const StatusLightsPresetBase status_lights_preset_static_color = {1000, static_color_alloc, static_color_free,
                                                                  static_color_run};
// The three functions must belong to the same preset, since each casts the untyped state to its
// own struct.
const StatusLightsPresetBase status_lights_preset_fade = {10, fade_alloc, fade_free, fade_run};
const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {16, rainbow_gradient_alloc, rainbow_gradient_free,
                                                                      rainbow_gradient_run};
const StatusLightsPresetBase status_lights_preset_blink = {500, blink_alloc, blink_free, blink_run};

// A preset's position is its number: static colour 1, fade 2, rainbow 3, blink 4. Slot 0 is null
// and has no functions to call, so test an entry before using it. Reordering the entries changes
// which preset a number selects.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};

}  // extern "C"
