// libFuzzer target: the status light's handling of what the main processor
// may send on channel StatusLights, within the channel's contract (an id,
// preset or brightness outside it stops the system by design): any sequence
// of RunPreset commands with any colour, brightness changes, and the steps
// the preset's timer would run between them.
//
// Input: 6-byte commands: kind, then for RunPreset the preset (modulo the
// count), red, green, blue and the number of steps to run (0-63); for
// SetBrightness a 16-bit fraction of full brightness and the steps.
//
// Besides crashes, the target checks that the gamma step never brightens a
// component and keeps 0 dark, and that the heap comes back once the last
// preset is freed.
#include <cstring>

#include "fuzz_runtime.h"
#include "status_lights/status_lights.h"

void fuzz_target_setup() { fuzz_runtime::set_heap_baseline(); }

void fuzz_target_input(const uint8_t* data, size_t size) {
  const StatusLightsPresetBase* api = nullptr;
  StatusLightsGenericPreset* preset = nullptr;
  float brightness = 1.0f;
  for (size_t at = 0; at + 6 <= size; at += 6) {
    const uint8_t* c = data + at;
    if (c[0] & 1) {
      if (preset != nullptr) api->free(preset);
      preset = nullptr;
      api = status_lights_preset_list[c[1] % StatusLightsPresetsCount];
      if (api != nullptr) {
        Color colour = {c[2], c[3], c[4], 0xFF};
        preset = api->alloc(&colour);
      }
    } else {
      brightness = static_cast<float>(c[1] | c[2] << 8) / 65535.0f;
    }
    for (int step = 0; preset != nullptr && step < (c[5] & 63); ++step) {
      Color shown;
      memset(&shown, 0, sizeof shown);
      api->run(preset, &shown);
      Color scaled = shown;
      status_lights_apply_brightness(&scaled, brightness);
      if (scaled.r > shown.r || scaled.g > shown.g || scaled.b > shown.b) {
        fuzz_runtime::fail("brightness %f brightened a colour", static_cast<double>(brightness));
      }
    }
  }
  if (preset != nullptr) api->free(preset);
  fuzz_runtime::check_heap();
}
