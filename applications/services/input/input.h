// The input service "InputSrv": the three buttons, the five-position mode
// switch and the rotary encoder.
//
// Pins are debounced on the service's loop; every event is published on
// record "input_events" (a VexuPubSub carrying `const InputCommonEvent*`,
// delivered on "InputSrv") and, while the link is up, sent to the main
// processor as one 4-byte frame on channel Input. The held buttons and the
// switch position are kept in a state holder that other threads read with
// input_get_absolute_state (record "input").
#pragma once

#include "intercom/intercom.h"
#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/event_loop_timer.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/pubsub.h"
#include "vexu/core/state.h"
#include "vexu_hal/vexu_hal_resources.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  InputButtonMaskOk = 1,
  InputButtonMaskBack = 2,
  InputButtonMaskStart = 4,
} InputButtonMask;

typedef enum : uint8_t {
  InputActionPress = 0,
  InputActionRelease = 1,
} InputAction;

// Custom event bits of the service's loop.
enum : uint32_t {
  InputEventFlagActivity = 1,  // a pin interrupt fired
  InputEventFlagLinkOk = 2,    // the link status became Ok: open the channel
};

constexpr unsigned INPUT_QUEUE_LENGTH = 32u;
constexpr unsigned INPUT_DEBOUNCE_PERIOD_MS = 2u;
constexpr unsigned INPUT_DEBOUNCE_COUNT = 10u;
constexpr unsigned INPUT_TX_TIMEOUT_MS = 100u;
// Events waiting for the link to take them, in order ("InputTx" sends them);
// what finds the outbox full is dropped and counted.
constexpr unsigned INPUT_OUTBOX_LENGTH = 64u;

// One event: the payload of one Input frame and the message of "input_events".
typedef struct __attribute__((packed)) {
  uint8_t device;    // InputDevice
  uint8_t reserved;  // sent as 0; receivers ignore it
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint8_t button;  // InputButton
      uint8_t action;  // InputAction
    } button_event;
    uint8_t switch_position;  // InputSwitchPosition (the byte after it is 0)
    int16_t encoder_delta;    // the encoder's movement
  };
} InputCommonEvent;

// What is held now: InputButtonMask bits and the last switch position.
typedef struct __attribute__((packed)) {
  uint8_t buttons;
  uint8_t switch_position;
} InputAbsoluteState;

typedef struct {
  const InputPin* pin;
  uint16_t debounce_count;  // 0 (settled inactive) to INPUT_DEBOUNCE_COUNT (settled active)
  bool level;               // counted as active
} InputKeyState;

typedef struct {
  VexuPubSub* event_pubsub;
  VexuEventLoop* event_loop;
  VexuMessageQueue* input_queue;
  VexuEventLoopTimer* debounce_timer;
  InputKeyState* key_states;  // one per row of input_pins, in table order
  VexuState* absolute_state;  // InputAbsoluteState
  Intercom* intercom;
  IntercomChannel* intercom_ch;  // NULL until the link has come up
  uint8_t intercom_status;       // IntercomStatus; atomic accesses only
  // Encoder movement that found the queue full, folded into the next
  // encoder event; atomic accesses only.
  int32_t encoder_pending;
  // Events published and not yet taken by the link, for "InputTx".
  VexuMessageQueue* outbox;
  uint32_t outbox_dropped;  // events that found the outbox full (on "InputSrv")
  uint32_t outbox_told;     // of them, already in the log
  // Encoder movement that found the outbox full; "InputTx" sends it once the
  // outbox is empty. Atomic accesses only.
  int32_t outbox_encoder;
} Input;

int32_t input_srv(void* p);

// A copy of the absolute state, taken under the holder's lock. Any thread.
InputAbsoluteState input_get_absolute_state(Input* instance);

// Reports a settled pin change (on "InputSrv").
void input_send(Input* instance, const InputPin* pin, InputAction action);
// Hands one event to "InputTx" for channel Input while the link is Ok (on
// "InputSrv", never waiting).
void input_send_to_intercom(Input* instance, const InputCommonEvent* event);
// The thread "InputTx": sends the outbox's events in order, each one again
// and again until the link takes it, while the link is Ok.
int32_t input_tx_thread(void* context);

// Interrupt and loop callbacks.
void input_isr_key(void* context);
void input_qei_callback(int16_t delta, void* context);
void input_custom_event_callback(uint32_t events, void* context);
void input_debounce_timer_callback(void* context);
void input_queue_callback(VexuEventLoopObject* object, void* context);
void input_intercom_state_callback(const void* item, void* context);
// Opens channel Input (the link is up) and reports the active pins again.
void input_init_intercom(Input* instance);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(InputCommonEvent) == 4, "an Input frame is 4 bytes");
static_assert(sizeof(InputAbsoluteState) == 2, "the absolute state is 2 bytes");
#endif
