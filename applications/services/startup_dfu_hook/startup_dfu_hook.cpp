// The firmware-update signal at start-up. The hook thread waits on its own
// thread flags; the two callbacks only set them.
#include "startup_dfu_hook/startup_dfu_hook.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_flags.h"

namespace {

// The initialisers run blue, green, red, alpha: orange is red 0xFF, green 0xA5 and blue 0.
constexpr Color kWarnOrange = {0x00, 0xA5, 0xFF, 0xFF};
constexpr Color kUpdateRed = {0x00, 0x00, 0xFF, 0xFF};
constexpr Color kOff = {0x00, 0x00, 0x00, 0xFF};

// Evaluated on the hook's thread while it subscribes, so that a callback knows whose flags to set
// whichever thread it runs on.
void* thread_context() { return static_cast<void*>(vexu_thread_get_current_id()); }

VexuThreadId hook_thread(void* context) { return static_cast<VexuThreadId>(context); }

}  // namespace

extern "C" {

void startup_dfu_hook_on_system_start(void) {
  // Lives on this thread's stack. The callbacks receive the thread's id, not this struct, so they
  // never touch it.
  StartupDfuHook hook;
  memset(&hook, 0, sizeof hook);
  // Subscribing comes before the button is read. If Start is let go between the check and the
  // first wait, its flag is already set and the wait ends at once instead of missing the release.
  startup_dfu_hook_construct(&hook);
  if (startup_dfu_hook_should_run(&hook)) {
    startup_dfu_hook_run(&hook);
  }
  // Runs whether or not the signal was shown, because the subscriptions and records were taken in
  // both cases.
  startup_dfu_hook_teardown(&hook);
}

void startup_dfu_hook_construct(StartupDfuHook* hook) {
  hook->input = static_cast<Input*>(vexu_record_open("input"));
  hook->intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  hook->status_lights = static_cast<StatusLights*>(vexu_record_open("status_lights"));
  hook->input_events = static_cast<VexuPubSub*>(vexu_record_open("input_events"));
  hook->input_events_subscription =
      // stack: @pubsub[InputSrv] += startup_dfu_hook_input_events_callback
      vexu_pubsub_subscribe(hook->input_events, startup_dfu_hook_input_events_callback, thread_context());
  // stack: @state[IntercomSrv|IntercomRxSrv] += startup_dfu_hook_intercom_state_callback
  // stack: @state-subscribe[hook startup_dfu_hook_on_system_start] += startup_dfu_hook_intercom_state_callback
  hook->intercom_state_subscription = vexu_state_subscribe(intercom_get_state(hook->intercom),
                                                           startup_dfu_hook_intercom_state_callback, thread_context());
}

bool startup_dfu_hook_should_run(const StartupDfuHook* hook) {
  // Reads the button's present level, not an event: a press made before the subscription would
  // never be reported to the callback.
  return (input_get_absolute_state(hook->input).buttons & InputButtonMaskStart) != 0;
}

void startup_dfu_hook_run(StartupDfuHook* hook) {
  StartupDfuHookState state = StartupDfuHookStateDfuWarn;
  for (;;) {
    switch (state) {
      case StartupDfuHookStateDfuWarn: {
        status_lights_run_preset(hook->status_lights, StatusLightsPresetBlink, kWarnOrange);
        // Either flag ends the warning early. A release after 1200 ms returns flag 1 with the
        // error bit clear and leads to Abort; 3000 ms with neither flag returns a value with the
        // error bit set and leads to DfuEnter.
        const uint32_t flags = vexu_thread_flags_wait(StartupDfuHookFlagAny, VexuFlagWaitAny, STARTUP_DFU_HOOK_WARN_MS);
        state = (flags & VexuFlagError) == 0 ? StartupDfuHookStateAbort : StartupDfuHookStateDfuEnter;
        break;
      }
      // From here a release of Start no longer matters: only the link's flag is awaited, and
      // without a time limit, so the light stays red as long as the link is down.
      case StartupDfuHookStateDfuEnter:
        status_lights_run_preset(hook->status_lights, StatusLightsPresetStaticColor, kUpdateRed);
        (void)vexu_thread_flags_wait(StartupDfuHookFlagIntercomSync, VexuFlagWaitAny, VexuWaitForever);
        state = StartupDfuHookStateAbort;
        break;
      // Both ways out of the warning meet here, so the light is put out before the hook returns.
      case StartupDfuHookStateAbort:
        status_lights_run_preset(hook->status_lights, StatusLightsPresetOff, kOff);
        state = StartupDfuHookStateExit;
        break;
      case StartupDfuHookStateExit: return;
      default: vexu_crash("Invalid StartupDfuHookState value");
    }
  }
}

// Unsubscribes first, while the records that own the publishers are still open, and so that no
// callback sets flags on a thread that has finished.
void startup_dfu_hook_teardown(StartupDfuHook* hook) {
  vexu_pubsub_unsubscribe(hook->input_events, hook->input_events_subscription);
  vexu_state_unsubscribe(hook->intercom_state_subscription);
  vexu_record_close("input");
  vexu_record_close("intercom");
  vexu_record_close("status_lights");
  vexu_record_close("input_events");
}

void startup_dfu_hook_input_events_callback(const void* message, void* context) {
  vexu_assert(message != nullptr && context != nullptr);
  const auto* event = static_cast<const InputCommonEvent*>(message);
  // The device is tested before the button fields are read. Presses, other buttons and other
  // devices leave the flags alone.
  if (event->device == InputDeviceButton && event->button_event.button == InputButtonStart &&
      event->button_event.action == InputActionRelease) {
    (void)vexu_thread_flags_set(hook_thread(context), StartupDfuHookFlagStartRelease);
  }
}

void startup_dfu_hook_intercom_state_callback(const void* message, void* context) {
  vexu_assert(message != nullptr && context != nullptr);
  // The message is the link's status byte. Any status other than Ok is ignored, so a link that is
  // still down does not end a wait.
  if (*static_cast<const uint8_t*>(message) == IntercomStatusOk) {
    (void)vexu_thread_flags_set(hook_thread(context), StartupDfuHookFlagIntercomSync);
  }
}

}  // extern "C"
