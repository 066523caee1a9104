// The input service in front of a busy link: presses and releases made while
// the link takes nothing wait, in order, until it takes frames again; the
// pins are debounced all the while. Beyond what the service holds, events are
// dropped, counted and reported once.
#include <gtest/gtest.h>

#include <vector>

#include "input/input.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_private.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/board.h"
#include "sim/soc.h"
#include "sim/startup.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_resources.h"

namespace {

using runtime_test::LogCapture;
using runtime_test::wait_until;

// The link's service as far as the input service sees it: a frame handed
// over is on the wire for 1 ms, unless the link is stalled, when it stays
// there (the gate stays taken) until resume().
struct FakeLink {
  Intercom* intercom = nullptr;
  VexuEventLoopTimer* wire = nullptr;
  volatile bool stalled = false;
  volatile bool held = false;           // a frame stays on the wire while stalled
  std::vector<InputCommonEvent> input;  // Input frames, in order

  static void on_event(uint32_t events, void* context) {
    auto* self = static_cast<FakeLink*>(context);
    if ((events & IntercomCustomEventDataAvailable) == 0) return;
    const IntercomFrame& frame = self->intercom->tx_frame;
    if (frame.channel_id == IntercomChannelIdInput && frame.data_size == sizeof(InputCommonEvent)) {
      InputCommonEvent event;
      memcpy(&event, frame.data, sizeof event);
      self->input.push_back(event);
    }
    vexu_event_loop_timer_start(self->wire, 1);
  }
  static void on_wire(void* context) {
    auto* self = static_cast<FakeLink*>(context);
    if (self->stalled) {
      self->held = true;
      return;
    }
    intercom_tx_gate_release(self->intercom);
  }
  // The frame held on the wire goes; so do the next ones.
  void resume() {
    stalled = false;
    if (held) {
      held = false;
      intercom_tx_gate_release(intercom);
    }
  }

  void start() {
    runtime_test::start_thread("IntercomSrv", [this] {
      auto* instance = static_cast<Intercom*>(pvPortMalloc(sizeof(Intercom)));
      instance->event_loop = vexu_event_loop_alloc();
      intercom_tx_gate_init(instance, true);
      instance->state = vexu_state_alloc(sizeof(IntercomStatus));
      for (IntercomChannel& channel : instance->channels) intercom_channel_init(&channel, instance);
      vexu_event_flag_set(instance->channels[IntercomChannelIdInput].flags, IntercomChannelFlagPeerReady);
      intercom = instance;
      wire = vexu_event_loop_timer_alloc(instance->event_loop, on_wire, VexuEventLoopTimerTypeOnce, this);
      vexu_event_loop_set_custom_event_callback(instance->event_loop, on_event, this);
      vexu_record_create("intercom", instance);
      vexu_event_loop_run(instance->event_loop);
    });
    (void)vexu_record_open("intercom");
  }

  size_t buttons() const {
    size_t n = 0;
    for (const InputCommonEvent& e : input) n += e.device == InputDeviceButton;
    return n;
  }
};

// The board's pins and the input service on them, the link Ok.
void start_input(FakeLink& link) {
  sim::soc_init({});
  sim::install_firmware_vectors();
  vexu_hal_resources_init_early();
  vexu_hal_interrupt_init();
  vexu_hal_resources_init();
  link.start();
  VexuThread* input = vexu_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
  vexu_thread_start(input);
  (void)vexu_record_open("input");
  // The switch position at start, once the channel is open.
  ASSERT_TRUE(wait_until([&] { return link.input.size() >= 1; }));
}

// Pulses Ok and Back in turn (each held 40 ms, 100 ms apart) and returns the
// button events they must give, in order.
std::vector<InputCommonEvent> pulse_buttons(int pulses) {
  std::vector<InputCommonEvent> expected;
  for (int i = 0; i < pulses; ++i) {
    const bool ok = i % 2 == 0;
    sim::board_button_pulse(ok ? sim::Button::Ok : sim::Button::Back, 40000000);
    for (uint8_t action : {InputActionPress, InputActionRelease}) {
      InputCommonEvent e = {};
      e.device = InputDeviceButton;
      e.button_event.button = ok ? InputButtonOk : InputButtonBack;
      e.button_event.action = action;
      expected.push_back(e);
    }
    vexu_delay_ms(100);
  }
  return expected;
}

std::vector<InputCommonEvent> button_events(const std::vector<InputCommonEvent>& all) {
  std::vector<InputCommonEvent> out;
  for (const InputCommonEvent& e : all) {
    if (e.device == InputDeviceButton) out.push_back(e);
  }
  return out;
}

bool same(const std::vector<InputCommonEvent>& a, const std::vector<InputCommonEvent>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

TEST(InputLink, PressesWhileTheLinkIsBusyWaitAndArriveInOrder) {
  const struct {
    const char* name;
    int pulses;
    size_t delivered;  // button events that reach the link
  } cases[] = {
      {"what the outbox holds arrives whole", 12, 24},
      // The outbox and the one event being sent.
      {"beyond it, the newest are dropped", 40, INPUT_OUTBOX_LENGTH + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_test::run([c] {
      static FakeLink link;
      start_input(link);
      LogCapture log;
      link.stalled = true;
      std::vector<InputCommonEvent> expected = pulse_buttons(c.pulses);
      link.resume();
      ASSERT_TRUE(wait_until([&] { return link.buttons() >= c.delivered; })) << link.buttons() << " button events\n"
                                                                             << log.text;
      vexu_delay_ms(200);
      expected.resize(c.delivered);
      EXPECT_TRUE(same(button_events(link.input), expected))
          << link.buttons() << " button events delivered of " << c.pulses * 2;
      // The link taking frames again: the next press goes at once, and a
      // stretch of drops is told once, with its count.
      pulse_buttons(1);
      EXPECT_TRUE(wait_until([&] { return link.buttons() == c.delivered + 2; }));
      const size_t dropped = size_t(c.pulses) * 2 - c.delivered;
      if (dropped == 0) {
        EXPECT_EQ(log.count("input events dropped"), 0u) << log.text;
      } else {
        EXPECT_EQ(log.count("input events dropped"), 1u) << log.text;
        EXPECT_TRUE(log.has("Link busy, " + std::to_string(dropped) + " input events dropped (" +
                            std::to_string(dropped) + " total)"))
            << log.text;
      }
    });
  }
}

// Movement while the outbox is full is neither lost nor told twice: it
// reaches the link whole, once the outbox is empty, and the firmware's own
// subscribers see each step once.
TEST(InputLink, MovementThatFindsTheOutboxFullArrivesWhole) {
  runtime_test::run([] {
    static FakeLink link;
    start_input(link);
    static int published = 0;
    vexu_pubsub_subscribe(
        static_cast<VexuPubSub*>(vexu_record_open("input_events")),
        [](const void* message, void*) {
          const auto* e = static_cast<const InputCommonEvent*>(message);
          if (e->device == InputDeviceEncoder) published += e->encoder_delta;
        },
        nullptr);
    link.stalled = true;
    pulse_buttons(40);  // more than the outbox holds
    for (int i = 0; i < 5; ++i) {
      sim::board_turn_encoder(3, 0);
      vexu_delay_ms(20);
    }
    link.resume();
    auto sent = [] {
      int sum = 0;
      for (const InputCommonEvent& e : link.input) sum += e.device == InputDeviceEncoder ? e.encoder_delta : 0;
      return sum;
    };
    EXPECT_TRUE(wait_until([&] { return sent() == published && published != 0; }))
        << "sent " << sent() << ", published " << published;
    vexu_delay_ms(100);
    EXPECT_EQ(sent(), published);
    EXPECT_NE(published, 0);
  });
}

}  // namespace
