// The start-up hook that shows the firmware-update signal: when the device
// starts with Start held, the status light blinks orange while Start may
// still be released, then stays red until the link to the main processor is
// up, and goes off. It only signals.
#pragma once

#include "input/input.h"
#include "intercom/intercom.h"
#include "status_lights/status_lights.h"
#include "vexu/core/base.h"
#include "vexu/core/pubsub.h"
#include "vexu/core/state.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint32_t {
  StartupDfuHookFlagStartRelease = 1,
  StartupDfuHookFlagIntercomSync = 2,
  StartupDfuHookFlagAny = 3,
} StartupDfuHookFlag;

typedef enum : uint8_t {
  StartupDfuHookStateDfuWarn = 0,
  StartupDfuHookStateDfuEnter = 1,
  StartupDfuHookStateAbort = 2,
  StartupDfuHookStateExit = 3,
} StartupDfuHookState;

constexpr unsigned STARTUP_DFU_HOOK_WARN_MS = 3000u;

typedef struct {
  Input* input;
  Intercom* intercom;
  StatusLights* status_lights;
  VexuPubSub* input_events;
  VexuPubSubSubscription* input_events_subscription;
  VexuStateSub* intercom_state_subscription;
} StartupDfuHook;

void startup_dfu_hook_on_system_start(void);
void startup_dfu_hook_construct(StartupDfuHook* hook);
bool startup_dfu_hook_should_run(const StartupDfuHook* hook);
void startup_dfu_hook_run(StartupDfuHook* hook);
void startup_dfu_hook_teardown(StartupDfuHook* hook);
void startup_dfu_hook_input_events_callback(const void* message, void* context);
void startup_dfu_hook_intercom_state_callback(const void* message, void* context);

VEXU_EXTERN_C_END
