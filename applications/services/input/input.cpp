// The input service: pins debounced on the service's loop, encoder movement
// from its interrupt, one queue of events in the order they happened.
//
// A full queue never loses a button change or encoder movement: the service
// delivers the oldest queued event before it queues a new one, and the
// encoder interrupt, which cannot wait, adds movement that finds no room to a
// pending sum carried by the next encoder event.
//
// Delivered events wait in the outbox until the link takes them; "InputTx"
// sends them, so the service never waits on the link and the pins go on
// being debounced while the link is busy. An outbox that fills drops what
// comes, counts it, and says so once it has room again; movement is summed
// instead and sent once the outbox is empty.
#include "input/input.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_gpio.h"
#include "vexu_hal/vexu_hal_qei.h"

namespace {

constexpr const char* kTag = "InputSrv";
constexpr const char* kTxThreadName = "InputTx";
// The stack check (scripts/stack-check) gives its worst case on the chip.
constexpr uint32_t kTxThreadStackSize = 1024;

Input* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<Input*>(context);
}

bool pin_active(const InputPin* pin) { return !vexu_hal_gpio_read(pin->gpio); }

uint8_t load_status(const Input* instance) { return __atomic_load_n(&instance->intercom_status, __ATOMIC_SEQ_CST); }

int16_t saturate16(int32_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

void deliver(Input* instance, InputCommonEvent* event) {
  vexu_pubsub_publish(instance->event_pubsub, event);
  input_send_to_intercom(instance, event);
}

// Delivers the oldest queued event; false when the queue was empty.
bool deliver_oldest(Input* instance) {
  InputCommonEvent event;
  if (vexu_message_queue_get(instance->input_queue, &event, 0) != VexuStatusOk) {
    return false;
  }
  deliver(instance, &event);
  return true;
}

// Queues an event from "InputSrv"; never drops it.
void queue_event(Input* instance, const InputCommonEvent* event) {
  while (vexu_message_queue_put(instance->input_queue, event, 0) != VexuStatusOk) {
    // Only the encoder interrupt competes for room; what it takes is
    // delivered here first, so the order of events is kept.
    (void)deliver_oldest(instance);
  }
}

// Queues the encoder movement that found the queue full earlier, as far as
// there is room now. Any context.
void queue_encoder(Input* instance, int32_t delta) {
  int32_t total = __atomic_exchange_n(&instance->encoder_pending, 0, __ATOMIC_SEQ_CST) + delta;
  if (total == 0) return;
  InputCommonEvent event = {};
  event.device = InputDeviceEncoder;
  event.encoder_delta = saturate16(total);
  if (vexu_message_queue_put(instance->input_queue, &event, 0) == VexuStatusOk) {
    total -= event.encoder_delta;
  }
  if (total != 0) {
    __atomic_fetch_add(&instance->encoder_pending, total, __ATOMIC_SEQ_CST);
  }
}

}  // namespace

extern "C" {

int32_t input_srv(void* /*p*/) {
  auto* instance = static_cast<Input*>(pvPortMalloc(sizeof(Input)));
  memset(instance, 0, sizeof(Input));
  instance->event_pubsub = vexu_pubsub_alloc();
  instance->input_queue = vexu_message_queue_alloc(INPUT_QUEUE_LENGTH, sizeof(InputCommonEvent));
  instance->event_loop = vexu_event_loop_alloc();
  // stack: @event-loop-timer[InputSrv] += input_debounce_timer_callback
  instance->debounce_timer = vexu_event_loop_timer_alloc(instance->event_loop, input_debounce_timer_callback,
                                                         VexuEventLoopTimerTypePeriodic, instance);
  instance->key_states = static_cast<InputKeyState*>(pvPortMalloc(sizeof(InputKeyState) * INPUT_PINS_COUNT));
  memset(instance->key_states, 0, sizeof(InputKeyState) * INPUT_PINS_COUNT);
  instance->absolute_state = vexu_state_alloc(sizeof(InputAbsoluteState));
  __atomic_store_n(&instance->intercom_status, IntercomStatusUnknown, __ATOMIC_SEQ_CST);

  // The first scan comes before the records exist, so that whoever opens
  // them sees the pins held at start-up in the absolute state.
  for (size_t i = 0; i < INPUT_PINS_COUNT; ++i) {
    InputKeyState* key = &instance->key_states[i];
    key->pin = &input_pins[i];
    key->level = pin_active(key->pin);
    if (key->level) {
      // Settled: its release is debounced like any other change.
      key->debounce_count = INPUT_DEBOUNCE_COUNT;
      input_send(instance, key->pin, InputActionPress);
    }
    vexu_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_isr_key, instance);
  }
  vexu_record_create("input", instance);
  vexu_record_create("input_events", instance->event_pubsub);

  // Events are published from the start; the channel opens on the loop once
  // the link is Ok (input_init_intercom).
  // stack: @event-loop-custom[InputSrv] += input_custom_event_callback
  vexu_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback, instance);
  // stack: @event-loop[InputSrv] += input_queue_callback
  vexu_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue, VexuEventLoopEventIn,
                                          input_queue_callback, instance);
  instance->intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  // stack: @state[IntercomSrv|IntercomRxSrv] += input_intercom_state_callback
  // stack: @state-subscribe[InputSrv] += input_intercom_state_callback
  vexu_state_subscribe(intercom_get_state(instance->intercom), input_intercom_state_callback, instance);

  vexu_hal_qei_init();
  vexu_hal_qei_set_delta_pos_callback(input_qei_callback, instance);
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

InputAbsoluteState input_get_absolute_state(Input* instance) {
  vexu_assert(instance != nullptr);
  InputAbsoluteState state;
  vexu_state_get(instance->absolute_state, &state);
  return state;
}

void input_init_intercom(Input* instance) {
  // The link is up: this returns once the channel is announced.
  instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdInput, nullptr, nullptr);
  instance->outbox = vexu_message_queue_alloc(INPUT_OUTBOX_LENGTH, sizeof(InputCommonEvent));
  // stack: thread "InputTx" size kTxThreadStackSize runs input_tx_thread
  vexu_thread_start(vexu_thread_alloc_ex(kTxThreadName, kTxThreadStackSize, input_tx_thread, instance));
  for (size_t i = 0; i < INPUT_PINS_COUNT; ++i) {
    if (instance->key_states[i].level) {
      input_send(instance, instance->key_states[i].pin, InputActionPress);
    }
  }
}

void input_send(Input* instance, const InputPin* pin, InputAction action) {
  InputCommonEvent event = {};
  event.device = static_cast<uint8_t>(pin->device);
  if (pin->device == InputDeviceSwitch) {
    // Leaving a position says nothing: the next one reports itself.
    if (action == InputActionRelease) return;
    auto* state = static_cast<InputAbsoluteState*>(vexu_state_acquire(instance->absolute_state));
    state->switch_position = static_cast<uint8_t>(pin->pos);
    vexu_state_release(instance->absolute_state);
    event.switch_position = static_cast<uint8_t>(pin->pos);
  } else {
    const auto mask = static_cast<uint8_t>(1u << pin->button);
    auto* state = static_cast<InputAbsoluteState*>(vexu_state_acquire(instance->absolute_state));
    if (action == InputActionPress) {
      state->buttons = static_cast<uint8_t>(state->buttons | mask);
    } else {
      state->buttons = static_cast<uint8_t>(state->buttons & ~mask);
    }
    vexu_state_release(instance->absolute_state);
    event.button_event.button = static_cast<uint8_t>(pin->button);
    event.button_event.action = action;
  }
  queue_event(instance, &event);
}

void input_send_to_intercom(Input* instance, const InputCommonEvent* event) {
  if (instance->intercom_ch == nullptr || load_status(instance) != IntercomStatusOk) {
    return;
  }
  if (vexu_message_queue_put(instance->outbox, event, 0) != VexuStatusOk) {
    if (event->device == InputDeviceEncoder) {
      __atomic_fetch_add(&instance->outbox_encoder, event->encoder_delta, __ATOMIC_SEQ_CST);
    } else {
      ++instance->outbox_dropped;
    }
    return;
  }
  // Said once for a whole stretch of drops, when the outbox has room again.
  if (instance->outbox_dropped != instance->outbox_told) {
    VEXU_LOG_W(kTag, "Link busy, %lu input events dropped (%lu total)",
               (unsigned long)(instance->outbox_dropped - instance->outbox_told),
               (unsigned long)instance->outbox_dropped);
    instance->outbox_told = instance->outbox_dropped;
  }
}

namespace {

// One event to the link, tried again and again while the link is up.
void send_until_taken(Input* instance, const InputCommonEvent* event) {
  if (load_status(instance) != IntercomStatusOk) return;
  // Once the link is down for good nothing would ever go out.
  bool sent = false;
  do {
    sent = intercom_tx(instance->intercom_ch, event, sizeof(InputCommonEvent), INPUT_TX_TIMEOUT_MS) ==
           sizeof(InputCommonEvent);
  } while (!sent && load_status(instance) == IntercomStatusOk);
  if (!sent) VEXU_LOG_W(kTag, "Link down, input event dropped");
}

}  // namespace

int32_t input_tx_thread(void* context) {
  Input* instance = instance_of(context);
  for (;;) {
    InputCommonEvent event;
    vexu_check(vexu_message_queue_get(instance->outbox, &event, VexuWaitForever) == VexuStatusOk);
    send_until_taken(instance, &event);
    // Movement that found the outbox full goes once it is empty, as one event.
    while (vexu_message_queue_get_count(instance->outbox) == 0) {
      const int32_t total = __atomic_exchange_n(&instance->outbox_encoder, 0, __ATOMIC_SEQ_CST);
      if (total == 0) break;
      InputCommonEvent movement = {};
      movement.device = InputDeviceEncoder;
      movement.encoder_delta = saturate16(total);
      if (total != movement.encoder_delta) {
        __atomic_fetch_add(&instance->outbox_encoder, total - movement.encoder_delta, __ATOMIC_SEQ_CST);
      }
      send_until_taken(instance, &movement);
    }
  }
}

void input_isr_key(void* context) {
  vexu_event_loop_set_custom_event(instance_of(context)->event_loop, InputEventFlagActivity);
}

void input_qei_callback(int16_t delta, void* context) { queue_encoder(instance_of(context), delta); }

void input_custom_event_callback(uint32_t events, void* context) {
  Input* instance = instance_of(context);
  if ((events & InputEventFlagActivity) != 0 && !vexu_event_loop_timer_is_running(instance->debounce_timer)) {
    vexu_event_loop_timer_start(instance->debounce_timer, INPUT_DEBOUNCE_PERIOD_MS);
  }
  if ((events & InputEventFlagLinkOk) != 0 && instance->intercom_ch == nullptr) {
    input_init_intercom(instance);
  }
}

void input_debounce_timer_callback(void* context) {
  Input* instance = instance_of(context);
  bool changing = false;
  for (size_t i = 0; i < INPUT_PINS_COUNT; ++i) {
    InputKeyState* key = &instance->key_states[i];
    const bool active = pin_active(key->pin);
    if (active && key->debounce_count < INPUT_DEBOUNCE_COUNT) {
      ++key->debounce_count;
      changing = true;
      continue;
    }
    if (!active && key->debounce_count > 0) {
      --key->debounce_count;
      changing = true;
      continue;
    }
    // Settled; a pin behind a changing one waits for a later pass, so that
    // pins settling together are reported in table order.
    if (changing) continue;
    if (key->level != active) {
      key->level = active;
      input_send(instance, key->pin, active ? InputActionPress : InputActionRelease);
    }
  }
  if (!changing) {
    vexu_event_loop_timer_stop(instance->debounce_timer);
  }
}

void input_queue_callback(VexuEventLoopObject* object, void* context) {
  Input* instance = instance_of(context);
  vexu_assert(static_cast<void*>(object) == static_cast<void*>(instance->input_queue));
  vexu_check(deliver_oldest(instance));
  // Room again: movement the encoder could not queue goes now.
  queue_encoder(instance, 0);
}

void input_intercom_state_callback(const void* item, void* context) {
  vexu_assert(item != nullptr);
  Input* instance = instance_of(context);
  const uint8_t status = *static_cast<const uint8_t*>(item);
  __atomic_store_n(&instance->intercom_status, status, __ATOMIC_SEQ_CST);
  if (status == IntercomStatusOk) {
    vexu_event_loop_set_custom_event(instance->event_loop, InputEventFlagLinkOk);
  }
}

}  // extern "C"
