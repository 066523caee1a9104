// The status lights service "StatusLightsSrv": drives the RGB status light.
//
// One preset runs at a time, stepped by a periodic timer; every colour is
// scaled by a global brightness with a gamma curve before it reaches the PWM.
// Commands come from the main processor on channel StatusLights (12-byte
// frames, never answered) and from inside the firmware through
// status_lights_run_preset (record "status_lights").
#pragma once

#include "intercom/intercom.h"
#include "status_lights/presets/status_lights_presets.h"
#include "status_lights/status_lights_color.h"
#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/event_loop_timer.h"
#include "vexu/core/message_queue.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  StatusLightsCommandIdRunPreset = 0,
  StatusLightsCommandIdSetBrightness = 1,
  StatusLightsCommandIdsCount = 2,
} StatusLightsCommandId;

// Custom event bit of the service's loop.
enum : uint32_t {
  StatusLightsEventSyncDone = 1,  // the link status became Ok
};

constexpr unsigned STATUS_LIGHTS_QUEUE_LENGTH = 8u;
constexpr float STATUS_LIGHTS_GAMMA = 2.08f;

// One command: the payload of one StatusLights frame and the message of the
// command queue.
typedef struct __attribute__((packed)) {
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint8_t preset;  // StatusLightsPreset
      Color color;
      uint8_t padding[3];
    } as_run_preset;
    struct __attribute__((packed)) {
      float brightness;  // 0.0 to 1.0
      uint8_t padding[4];
    } as_set_brightness;
  };
  uint8_t id;  // StatusLightsCommandId
  uint8_t padding[3];
} StatusLightsCommand;

typedef struct {
  VexuEventLoop* event_loop;
  VexuMessageQueue* command_queue;
  VexuEventLoopTimer* timer;
  Intercom* intercom;
  IntercomChannel* intercom_ch;                // NULL until the link is up
  StatusLightsGenericPreset* preset_instance;  // NULL when no preset runs
  const StatusLightsPresetBase* preset_api;    // NULL for Off and before the first command
  Color active_color;                          // the preset's last colour, before brightness
  float brightness;
} StatusLights;

int32_t status_lights_srv(void* p);
StatusLights* status_lights_alloc(void);

// Queues a RunPreset command; returns before the preset starts. Any thread,
// not an interrupt; waits for room in the queue.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

// Runs one command on "StatusLightsSrv". A command the service does not know
// (an id, a preset or a brightness out of range) stops the system.
void status_lights_dispatch(StatusLights* instance, const StatusLightsCommand* command);

void status_lights_intercom_rx_callback(const void* data, size_t size, void* context);
void status_lights_message_queue_callback(VexuEventLoopObject* object, void* context);
void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command);
void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command);
void status_lights_run_pattern(void* context);
void status_lights_apply_brightness(Color* color, float brightness);
uint8_t status_lights_scale_component(uint8_t component, float brightness);
void status_lights_event_callback(uint32_t events, void* context);
void status_lights_intercom_state_callback(const void* item, void* context);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(StatusLightsCommand) == 12, "a StatusLights frame is 12 bytes");
static_assert(__builtin_offsetof(StatusLightsCommand, id) == 8, "the command id is byte 8");
#endif
