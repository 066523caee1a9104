// The status lights service. Everything that touches the PWM runs on
// "StatusLightsSrv"; the link's receive callback and local callers only
// queue commands.
#include "status_lights/status_lights.h"

#include <math.h>
#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/state.h"
#include "vexu_hal/vexu_hal_pwm.h"

namespace {

// Both command sources feed one queue, and the event loop takes the commands out one at a time, so
// the preset state, the active colour and the brightness are changed on a single thread and need
// no lock. A RunPreset command swaps the preset and starts the periodic timer. Each tick lets the
// preset write its next colour into active_color, which is then scaled and sent to the PWM. A
// SetBrightness command changes only the scale and redraws the stored colour.
StatusLights* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<StatusLights*>(context);
}

// Scales a copy: active_color keeps the preset's unscaled colour, so repeated brightness changes
// do not add up.
void show(const StatusLights* instance) {
  Color scaled = instance->active_color;
  status_lights_apply_brightness(&scaled, instance->brightness);
  vexu_hal_pwm_set_rgb(scaled.r, scaled.g, scaled.b);
}

using Handler = void (*)(StatusLights*, const StatusLightsCommand*);
// Indexed by command id, so the order must follow StatusLightsCommandId. A new id needs its
// handler here as well: the array would fill the gap with a null pointer, and dispatch checks only
// the range.
constexpr Handler kHandlers[StatusLightsCommandIdsCount] = {status_lights_do_run_preset,
                                                            status_lights_do_set_brightness};

}  // namespace

extern "C" {

int32_t status_lights_srv(void* /*p*/) {
  StatusLights* instance = status_lights_alloc();
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

StatusLights* status_lights_alloc(void) {
  auto* instance = static_cast<StatusLights*>(pvPortMalloc(sizeof(StatusLights)));
  // The zeros matter: a null preset_instance means that no preset runs, and a null intercom_ch
  // that the channel is still to be opened.
  memset(instance, 0, sizeof(StatusLights));
  // A brightness of 0, as left by the memset, would show every preset as black until the first
  // SetBrightness.
  instance->brightness = 1.0f;
  instance->event_loop = vexu_event_loop_alloc();
  // stack: @event-loop-custom[StatusLightsSrv] += status_lights_event_callback
  vexu_event_loop_set_custom_event_callback(instance->event_loop, status_lights_event_callback, instance);

  // Must exist before the record is created below, because a local caller may queue a command from
  // that moment, even before the loop runs.
  instance->command_queue = vexu_message_queue_alloc(STATUS_LIGHTS_QUEUE_LENGTH, sizeof(StatusLightsCommand));
  // stack: @event-loop[StatusLightsSrv] += status_lights_message_queue_callback
  vexu_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue, VexuEventLoopEventIn,
                                          status_lights_message_queue_callback, instance);
  // stack: @event-loop-timer[StatusLightsSrv] += status_lights_run_pattern
  instance->timer = vexu_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                VexuEventLoopTimerTypePeriodic, instance);

  instance->intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  // stack: @state[IntercomSrv|IntercomRxSrv] += status_lights_intercom_state_callback
  // stack: @state-subscribe[StatusLightsSrv] += status_lights_intercom_state_callback
  vexu_state_subscribe(intercom_get_state(instance->intercom), status_lights_intercom_state_callback, instance);

  // Local callers may queue commands from here on; the light stays dark
  // until the first one.
  vexu_record_create("status_lights", instance);
  return instance;
}

// Builds the same message that the link delivers, so both sources share one path. A preset out of
// range stops the system in the caller's context, not later on the service thread. Off is accepted
// and turns the light off.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
  vexu_check(instance != nullptr);
  vexu_check(preset < StatusLightsPresetsCount);
  StatusLightsCommand command;
  memset(&command, 0, sizeof command);
  command.id = StatusLightsCommandIdRunPreset;
  command.as_run_preset.preset = preset;
  command.as_run_preset.color = color;
  vexu_check(vexu_message_queue_put(instance->command_queue, &command, VexuWaitForever) == VexuStatusOk);
}

// Queues the frame without looking at its id or values; the handlers check those on the service
// thread. While the queue is full, the link's receive thread waits here.
void status_lights_intercom_rx_callback(const void* data, size_t size, void* context) {
  vexu_assert(data != nullptr);
  vexu_assert(context != nullptr);
  vexu_assert(size == sizeof(StatusLightsCommand));
  StatusLights* instance = instance_of(context);
  vexu_check(vexu_message_queue_put(instance->command_queue, data, VexuWaitForever) == VexuStatusOk);
}

void status_lights_message_queue_callback(VexuEventLoopObject* object, void* context) {
  StatusLights* instance = instance_of(context);
  vexu_check(static_cast<void*>(object) == static_cast<void*>(instance->command_queue));
  StatusLightsCommand command;
  // The timeout of 0 means no waiting: the loop calls this because a command is there, and finding
  // none stops the system.
  vexu_check(vexu_message_queue_get(instance->command_queue, &command, 0) == VexuStatusOk);
  status_lights_dispatch(instance, &command);
}

void status_lights_dispatch(StatusLights* instance, const StatusLightsCommand* command) {
  vexu_assert(instance != nullptr && command != nullptr);
  // The id picks the handler: one outside the table is the peer's error.
  vexu_check(command->id < StatusLightsCommandIdsCount);
  // stack: calls status_lights_do_run_preset, status_lights_do_set_brightness
  kHandlers[command->id](instance, command);
}

// Tears the running preset down before the next one starts, so at most one preset state exists.
// Sending the running preset again restarts it from its beginning. Off ends early, with the timer
// stopped and both preset pointers null.
void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command) {
  const uint8_t preset = command->as_run_preset.preset;
  vexu_check(preset < StatusLightsPresetsCount);
  if (instance->preset_instance != nullptr) {
    vexu_assert(instance->preset_api != nullptr);
    // stack: calls @status-lights-preset
    instance->preset_api->free(instance->preset_instance);
    instance->preset_instance = nullptr;
    // A tick after Off would find no preset and fail the check in status_lights_run_pattern.
    vexu_event_loop_timer_stop(instance->timer);
  }
  // Replaced only now, because the old state has to be freed by the preset that allocated it.
  instance->preset_api = status_lights_preset_list[preset];
  if (instance->preset_api == nullptr) {
    vexu_hal_pwm_stop();
    return;
  }
  // The period is signed but the timer takes an unsigned one: -1 would become 4294967295 ms.
  vexu_check(instance->preset_api->period_ms > 0);
  vexu_hal_pwm_start();
  const Color color = command->as_run_preset.color;
  // stack: calls @status-lights-preset
  instance->preset_instance = instance->preset_api->alloc(&color);
  vexu_event_loop_timer_start(instance->timer, static_cast<uint32_t>(instance->preset_api->period_ms));
  // Shows the first colour now instead of one period later.
  status_lights_run_pattern(instance);
}

// Redraws without stepping the preset, so the change is visible at once and the animation does not
// jump ahead. With no preset running, the value is kept for the next one.
void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command) {
  float brightness;
  memcpy(&brightness, &command->as_set_brightness.brightness, sizeof brightness);
  // Written so that NaN fails too.
  vexu_check(brightness >= 0.0f && brightness <= 1.0f);
  instance->brightness = brightness;
  if (instance->preset_instance != nullptr) {
    show(instance);
  }
}

void status_lights_run_pattern(void* context) {
  StatusLights* instance = instance_of(context);
  vexu_check(instance->preset_instance != nullptr && instance->preset_api != nullptr);
  // stack: calls @status-lights-preset
  instance->preset_api->run(instance->preset_instance, &instance->active_color);
  show(instance);
}

void status_lights_apply_brightness(Color* color, float brightness) {
  vexu_assert(color != nullptr);
  color->r = status_lights_scale_component(color->r, brightness);
  color->g = status_lights_scale_component(color->g, brightness);
  color->b = status_lights_scale_component(color->b, brightness);
}

// Computes component * brightness^2.08, rounded to the nearest integer. For 255 at 0.5 the power
// is about 0.2365, which gives 60.3 and so 60. Dim components can vanish: 10 at 0.2 gives 0.35 and
// so 0.
uint8_t status_lights_scale_component(uint8_t component, float brightness) {
  if (component == 0) return 0;
  // The negated test also catches NaN, which would pass a plain "less than or equal to 0".
  if (!(brightness > 0.0f)) brightness = 0.0f;
  if (brightness > 1.0f) brightness = 1.0f;
  float value = static_cast<float>(component) * powf(brightness, STATUS_LIGHTS_GAMMA) + 0.5f;
  if (value < 0.0f) value = 0.0f;
  if (value > 255.0f) value = 255.0f;
  return static_cast<uint8_t>(value);
}

void status_lights_event_callback(uint32_t events, void* context) {
  StatusLights* instance = instance_of(context);
  // The link comes up once per boot; the channel is opened once.
  if ((events & StatusLightsEventSyncDone) != 0 && instance->intercom_ch == nullptr) {
    instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights,
                                                  status_lights_intercom_rx_callback, instance);
  }
}

// Runs on the thread that changes the link's state, or on the service's own thread while it
// subscribes. It therefore only posts an event, and the loop opens the channel.
void status_lights_intercom_state_callback(const void* item, void* context) {
  vexu_assert(item != nullptr);
  StatusLights* instance = instance_of(context);
  if (*static_cast<const uint8_t*>(item) == IntercomStatusOk) {
    vexu_event_loop_set_custom_event(instance->event_loop, StatusLightsEventSyncDone);
  }
}

}  // extern "C"
