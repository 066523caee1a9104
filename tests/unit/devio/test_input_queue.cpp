// The input service's queue when it is full: no button change and no encoder
// movement is lost, and events keep their order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "input/input.h"
#include "runtime_test.h"

namespace {

// An instance with just what queuing and delivery use; no link.
struct Fixture {
  Input input;
  std::vector<InputCommonEvent> published;

  Fixture() {
    // Zeroing first means that whatever is not set below, such as encoder_pending, starts at 0.
    // The vector lies outside the cleared struct, so its constructed state stays intact.
    std::memset(&input, 0, sizeof input);
    input.event_pubsub = vexu_pubsub_alloc();
    input.input_queue = vexu_message_queue_alloc(INPUT_QUEUE_LENGTH, sizeof(InputCommonEvent));
    input.absolute_state = vexu_state_alloc(sizeof(InputAbsoluteState));
    input.intercom_status = IntercomStatusOk;
    // The subscription keeps the address of this Fixture as its context, so the object has to stay
    // where it was built for as long as events are delivered.
    vexu_pubsub_subscribe(
        input.event_pubsub,
        [](const void* message, void* context) {
          static_cast<Fixture*>(context)->published.push_back(*static_cast<const InputCommonEvent*>(message));
        },
        this);
  }
  // Does the event loop's part by hand. It ends only because the callback takes messages off the
  // queue, and it stops as soon as the count is 0.
  void drain() {
    while (vexu_message_queue_get_count(input.input_queue) > 0) {
      input_queue_callback(reinterpret_cast<VexuEventLoopObject*>(input.input_queue), &input);
    }
  }
};

TEST(InputQueue, EncoderMovementThatFindsNoRoomIsFoldedIntoALaterEvent) {
  runtime_test::run([] {
    Fixture f;
    int turned = 0;
    for (int i = 0; i < 40; ++i) {
      // Signs are mixed, so folding has to add signed steps: 14 turns of -2 and 26 of 3 make 50.
      input_qei_callback(static_cast<int16_t>(i % 3 == 0 ? -2 : 3), &f.input);
      turned += i % 3 == 0 ? -2 : 3;
    }
    // One beyond what fits in 16 bits: saturated and carried on.
    input_qei_callback(INT16_MAX, &f.input);
    input_qei_callback(INT16_MAX, &f.input);
    // The total is now 50 + 65534 = 65584, more than two 16-bit deltas can carry, so at least
    // three events are needed to deliver it.
    turned += 2 * INT16_MAX;
    f.drain();
    int sum = 0;
    for (const auto& e : f.published) {
      EXPECT_EQ(e.device, InputDeviceEncoder);
      sum += e.encoder_delta;
    }
    EXPECT_EQ(sum, turned);
    // Since drain() stops at an empty queue, a remainder has to be queued again before the last
    // message is gone, or it would still be pending here.
    EXPECT_EQ(f.input.encoder_pending, 0);
  });
}

TEST(InputQueue, AButtonChangeOnAFullQueueDeliversTheOldestFirst) {
  runtime_test::run([] {
    Fixture f;
    // One step per slot fills the queue exactly, so both sends below find it full.
    for (int i = 0; i < static_cast<int>(INPUT_QUEUE_LENGTH); ++i) input_qei_callback(1, &f.input);
    input_send(&f.input, &input_pins[0], InputActionPress);  // Ok
    input_send(&f.input, &input_pins[0], InputActionRelease);
    ASSERT_EQ(f.published.size(), 2u) << "two of the oldest went out to make room";
    f.drain();
    // The two delivered early plus a full queue: the button events took the freed slots behind the
    // remaining encoder steps.
    ASSERT_EQ(f.published.size(), INPUT_QUEUE_LENGTH + 2);
    for (size_t i = 0; i < INPUT_QUEUE_LENGTH; ++i) EXPECT_EQ(f.published[i].device, InputDeviceEncoder) << i;
    const InputCommonEvent& press = f.published[INPUT_QUEUE_LENGTH];
    const InputCommonEvent& release = f.published[INPUT_QUEUE_LENGTH + 1];
    EXPECT_EQ(press.device, InputDeviceButton);
    EXPECT_EQ(press.button_event.action, InputActionPress);
    EXPECT_EQ(release.button_event.action, InputActionRelease);
    // The release cleared the bit that the press had set.
    EXPECT_EQ(input_get_absolute_state(&f.input).buttons, 0);
  });
}

TEST(InputQueue, SwitchReportsTheEnteredPositionOnlyAndKeepsIt) {
  runtime_test::run([] {
    Fixture f;
    input_send(&f.input, &input_pins[4], InputActionPress);    // Status
    input_send(&f.input, &input_pins[4], InputActionRelease);  // leaving it: nothing
    input_send(&f.input, &input_pins[6], InputActionPress);    // Apps
    input_send(&f.input, &input_pins[2], InputActionPress);    // Start
    f.drain();
    // Four sends give three events, because leaving Status publishes none.
    ASSERT_EQ(f.published.size(), 3u);
    EXPECT_EQ(f.published[0].switch_position, InputSwitchPositionStatus);
    EXPECT_EQ(f.published[1].switch_position, InputSwitchPositionApps);
    EXPECT_EQ(f.published[1].reserved, 0);
    const InputAbsoluteState state = input_get_absolute_state(&f.input);
    // The Start press that came after Apps changes the buttons only and leaves the switch position
    // as it was.
    EXPECT_EQ(state.switch_position, InputSwitchPositionApps);
    EXPECT_EQ(state.buttons, InputButtonMaskStart);
  });
}

}  // namespace
