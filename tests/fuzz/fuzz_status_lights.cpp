// libFuzzer target: what the main processor may send on channel
// StatusLights, through the service's receive path: the channel's receive
// callback queues each 12-byte frame, the queue's callback takes it and
// dispatches it (status_lights_do_run_preset, status_lights_do_set_brightness),
// and between frames the steps the preset's timer would run.
//
// Input: records of 13 bytes, one frame each: 12 frame bytes as they stand
// but within the channel's contract (an id, preset or brightness outside it
// stops the system by design): byte 8's bit 0 is the id; a RunPreset's preset
// is byte 0 modulo the count; a SetBrightness whose float (bytes 0-3) is not
// within 0.0 to 1.0 becomes bytes 0-1 as a 16-bit fraction of full
// brightness. Padding bytes go as they are. The 13th byte is the number of
// timer steps to run after the frame (0-63).
//
// Besides crashes, the target checks the light on the PWM after every frame
// and step: dark after Off, lit while a preset runs, each duty no brighter
// than the preset's colour, 0 for a dark component and at brightness 0, and
// exactly the colour at full brightness; and that the heap comes back once the input's last preset
// is ended with Off.
#include <cstring>

#include "fuzz_runtime.h"
#include "sim/board.h"
#include "sim/soc.h"
#include "status_lights/status_lights.h"
#include "vexu/core/memmgr.h"
#include "vexu_hal/vexu_hal_pwm.h"

namespace {

constexpr size_t kRecord = 13;
constexpr unsigned kRed = 0, kGreen = 2, kBlue = 3;  // the light's PWM channels

StatusLights* lights = nullptr;

// The service's instance as status_lights_alloc makes it, without the link
// (the frames come to its receive callback directly) and without the loop
// running: the target takes each queued command and runs the timer's steps.
StatusLights* make_instance() {
  auto* instance = static_cast<StatusLights*>(pvPortMalloc(sizeof(StatusLights)));
  memset(instance, 0, sizeof(StatusLights));
  instance->brightness = 1.0f;
  instance->event_loop = vexu_event_loop_alloc();
  instance->command_queue = vexu_message_queue_alloc(STATUS_LIGHTS_QUEUE_LENGTH, sizeof(StatusLightsCommand));
  instance->timer = vexu_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                VexuEventLoopTimerTypePeriodic, instance);
  return instance;
}

void receive(const uint8_t (&frame)[sizeof(StatusLightsCommand)]) {
  status_lights_intercom_rx_callback(frame, sizeof frame, lights);
  status_lights_message_queue_callback(reinterpret_cast<VexuEventLoopObject*>(lights->command_queue), lights);
}

uint16_t duty_of(uint8_t value, uint16_t period) {
  return static_cast<uint16_t>((static_cast<uint32_t>(value) * period) >> 8);
}

void check_component(const char* name, unsigned channel, uint8_t colour, float brightness) {
  const sim::PwmChannelState pwm = sim::board_pwm_channel(channel);
  const uint16_t full = duty_of(colour, pwm.period);
  if (pwm.duty > full) fuzz_runtime::fail("%s duty %u above the colour's %u", name, pwm.duty, full);
  if ((colour == 0 || brightness == 0.0f) && pwm.duty != 0) {
    fuzz_runtime::fail("%s lit (%u) for a dark component or brightness", name, pwm.duty);
  }
  if (brightness == 1.0f && pwm.duty != full) {
    fuzz_runtime::fail("%s duty %u at full brightness, not %u", name, pwm.duty, full);
  }
}

// The light as the running preset (or Off) must show it.
void check_light() {
  const bool running = lights->preset_instance != nullptr;
  if (lights->preset_api == nullptr) {
    if (sim::board_rgb_light().on) fuzz_runtime::fail("light on after Off");
    return;
  }
  if (!running || !sim::board_rgb_light().on) fuzz_runtime::fail("a preset runs on a dark light");
  const Color& c = lights->active_color;
  check_component("red", kRed, c.r, lights->brightness);
  check_component("green", kGreen, c.g, lights->brightness);
  check_component("blue", kBlue, c.b, lights->brightness);
}

// The record's frame, within the channel's contract.
void frame_of(const uint8_t* record, uint8_t (&frame)[sizeof(StatusLightsCommand)]) {
  memcpy(frame, record, sizeof frame);
  frame[offsetof(StatusLightsCommand, id)] = record[offsetof(StatusLightsCommand, id)] & 1;
  if (frame[offsetof(StatusLightsCommand, id)] == StatusLightsCommandIdRunPreset) {
    frame[0] = static_cast<uint8_t>(record[0] % StatusLightsPresetsCount);
    return;
  }
  float brightness;
  memcpy(&brightness, record, sizeof brightness);
  if (!(brightness >= 0.0f && brightness <= 1.0f)) {
    brightness = static_cast<float>(record[0] | record[1] << 8) / 65535.0f;
    memcpy(frame, &brightness, sizeof brightness);
  }
}

void run_input(const uint8_t* data, size_t size) {
  uint8_t frame[sizeof(StatusLightsCommand)];
  for (size_t at = 0; at + kRecord <= size; at += kRecord) {
    frame_of(data + at, frame);
    receive(frame);
    check_light();
    for (int step = 0; lights->preset_instance != nullptr && step < (data[at + 12] & 63); ++step) {
      status_lights_run_pattern(lights);
      check_light();
    }
  }
  // Off, and full brightness again, for the next input.
  StatusLightsCommand reset = {};
  reset.id = StatusLightsCommandIdRunPreset;
  reset.as_run_preset.preset = StatusLightsPresetOff;
  memcpy(frame, &reset, sizeof frame);
  receive(frame);
  check_light();
  reset.id = StatusLightsCommandIdSetBrightness;
  reset.as_set_brightness.brightness = 1.0f;
  memcpy(frame, &reset, sizeof frame);
  receive(frame);
  fuzz_runtime::check_heap();
}

}  // namespace

void fuzz_target_setup() {
  sim::soc_init({});
  vexu_hal_pwm_init();
  lights = make_instance();
  fuzz_runtime::set_heap_baseline();
}

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
