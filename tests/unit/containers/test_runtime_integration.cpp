// Several service threads, each with its own event loop, meet through the
// runtime's exchanges, as the firmware's services do:
//
//   "Clock"  --interrupt--> samples queue, custom events --> "Sensor" loop
//   host thread --interrupt--> button semaphore ----------> "Sensor" loop
//   "Sensor" --hub "samples", state holder--> "Logger" (its subscriber callbacks
//            run on the sensor's thread and forward into the logger's queue
//            and custom events)
//   "Logger" <--pipe--> "Shell" (lines one way, acknowledgements the other,
//            through the shell thread's standard output)
//
// Everyone finds everyone else through records, started in an order that
// makes each wait for the record it needs. The test ends the services the way
// the system does: the sensor's and logger's loops are stopped, the logger
// frees its pipe side, and the shell stops on the broken pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "containers/pipe.h"
#include "core_cm4.h"
#include "sim/cortex_m.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/pubsub.h"
#include "vexu/core/record.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/state.h"
#include "vexu/core/thread_stdio.h"

namespace {

using testing::ElementsAreArray;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::start_thread;

constexpr uint32_t kSamples = 20;
constexpr uint32_t kSamplePeriod = 10;
constexpr uint32_t kHeartbeatPeriod = 50;
constexpr int32_t kSampleIrq = 7;
constexpr int32_t kButtonIrq = 8;

struct Sample {
  uint32_t index;
  uint32_t tick;
};

enum class Kind : uint32_t { Sample, Heartbeat, Button };

struct HubMessage {
  Kind kind;
  uint32_t value;
};

struct SensorState {
  uint32_t count;
  uint32_t last;
  uint32_t calibrations;
  bool button;
};

bool operator==(const SensorState& a, const SensorState& b) {
  return a.count == b.count && a.last == b.last && a.calibrations == b.calibrations && a.button == b.button;
}

// Record "sensor".
struct SensorRecord {
  VexuEventLoop* loop;
  VexuMessageQueue* samples;  // filled by the sample interrupt
  VexuSemaphore* button;      // released by the button interrupt
  VexuPubSub* hub;
  VexuState* state;
};

// Record "logger".
struct LoggerRecord {
  VexuEventLoop* loop;
  PipeSide* shell_side;
};

// What the services saw; only firmware threads and handlers touch it, one at
// a time on the simulated CPU.
struct World {
  SensorRecord* sensor = nullptr;  // for the interrupt handlers
  uint32_t next_sample = 0;
  std::thread button_presser;
  std::atomic<bool> samples_sent{false};

  std::vector<uint32_t> sample_ticks;  // as stamped by the interrupt
  uint32_t calibration_bits = 0;       // custom events seen by the sensor
  uint32_t calibration_calls = 0;
  std::vector<std::string> shell_lines;    // what reached the shell
  std::vector<std::string> acks;           // what came back to the logger
  std::vector<SensorState> logger_states;  // the state as the logger read it
  int broken_calls = 0;
};
World* g_world = nullptr;

void sample_irq() {
  Sample sample{g_world->next_sample++, vexu_get_tick()};
  EXPECT_EQ(vexu_message_queue_put(g_world->sensor->samples, &sample, 0), VexuStatusOk);
  // Every fifth sample asks the sensor to calibrate.
  if (sample.index % 5 == 4) vexu_event_loop_set_custom_event(g_world->sensor->loop, 1u << (sample.index / 5));
}

void button_irq() { EXPECT_EQ(vexu_semaphore_release(g_world->sensor->button), VexuStatusOk); }

void install_irq(int32_t irq, sim::Handler handler) {
  sim::set_vector(16 + irq, handler);
  NVIC_SetPriority(irq, 10);
  NVIC_EnableIRQ(irq);
}

template <typename Fn>
void update_state(VexuState* state, Fn&& edit) {
  auto* value = static_cast<SensorState*>(vexu_state_acquire(state));
  edit(*value);
  vexu_state_release(state);
}

void publish(VexuPubSub* hub, Kind kind, uint32_t value) {
  HubMessage message{kind, value};
  vexu_pubsub_publish(hub, &message);
}

// ---- "Sensor": interrupts in, hub and state holder out ----
void sensor_service() {
  auto* record =
      new SensorRecord{vexu_event_loop_alloc(), vexu_message_queue_alloc(8, sizeof(Sample)), vexu_semaphore_alloc(1, 0),
                       vexu_pubsub_alloc(), vexu_state_alloc(sizeof(SensorState))};
  VexuEventLoop* loop = record->loop;

  // One sample per pass (level): the queue is served again while it holds more.
  vexu_event_loop_subscribe_message_queue(
      loop, record->samples, VexuEventLoopEventIn,
      [](VexuEventLoopObject*, void* context) {
        auto* r = static_cast<SensorRecord*>(context);
        Sample sample{};
        ASSERT_EQ(vexu_message_queue_get(r->samples, &sample, 0), VexuStatusOk);
        g_world->sample_ticks.push_back(sample.tick);
        update_state(r->state, [&](SensorState& s) {
          s.count++;
          s.last = sample.index;
        });
        publish(r->hub, Kind::Sample, sample.index);
      },
      record);
  vexu_event_loop_subscribe_semaphore(
      loop, record->button, VexuEventLoopEventIn,
      [](VexuEventLoopObject*, void* context) {
        auto* r = static_cast<SensorRecord*>(context);
        ASSERT_EQ(vexu_semaphore_acquire(r->button, 0), VexuStatusOk);
        update_state(r->state, [](SensorState& s) { s.button = true; });
        publish(r->hub, Kind::Button, 0);
      },
      record);
  vexu_event_loop_set_custom_event_callback(
      loop,
      [](uint32_t events, void* context) {
        auto* r = static_cast<SensorRecord*>(context);
        g_world->calibration_bits |= events;
        g_world->calibration_calls++;
        update_state(r->state, [](SensorState& s) { s.calibrations++; });
      },
      record);
  VexuEventLoopTimer* heartbeat = vexu_event_loop_timer_alloc(
      loop,
      [](void* context) {
        auto* r = static_cast<SensorRecord*>(context);
        SensorState now{};
        vexu_state_get(r->state, &now);
        publish(r->hub, Kind::Heartbeat, now.count);
      },
      VexuEventLoopTimerTypePeriodic, record);
  vexu_event_loop_timer_start(heartbeat, kHeartbeatPeriod);

  vexu_record_create("sensor", record);
  vexu_event_loop_run(loop);

  vexu_event_loop_unsubscribe(loop, record->samples);
  vexu_event_loop_unsubscribe(loop, record->button);
  vexu_event_loop_timer_free(heartbeat);
  vexu_event_loop_free(loop);
}

// ---- "Logger": hub and state holder in, lines into the pipe ----
struct Logger {
  VexuEventLoop* loop;
  VexuMessageQueue* inbox;
  PipeSide* side;
  SensorRecord* sensor;
  std::string pending_acks;
};

void logger_service() {
  Logger logger{};
  logger.loop = vexu_event_loop_alloc();
  logger.inbox = vexu_message_queue_alloc(32, sizeof(HubMessage));
  PipeSideBundle pipe = pipe_alloc(1024, 1);
  logger.side = pipe.alices_side;

  vexu_event_loop_subscribe_message_queue(
      logger.loop, logger.inbox, VexuEventLoopEventIn,
      [](VexuEventLoopObject*, void* context) {
        auto* l = static_cast<Logger*>(context);
        HubMessage message{};
        ASSERT_EQ(vexu_message_queue_get(l->inbox, &message, 0), VexuStatusOk);
        char line[32];
        switch (message.kind) {
          case Kind::Sample: snprintf(line, sizeof(line), "sample %u\n", message.value); break;
          case Kind::Heartbeat: snprintf(line, sizeof(line), "heartbeat %u\n", message.value); break;
          case Kind::Button: snprintf(line, sizeof(line), "button\n"); break;
        }
        const size_t length = strlen(line);
        EXPECT_EQ(pipe_send(l->side, line, length), length);
      },
      &logger);
  pipe_attach_to_event_loop(logger.side, logger.loop);
  pipe_set_callback_context(logger.side, &logger);
  pipe_set_data_arrived_callback(
      logger.side,
      [](PipeSide* side, void* context) {
        auto* l = static_cast<Logger*>(context);
        char bytes[64];
        const size_t count = pipe_receive(side, bytes, std::min(sizeof(bytes), pipe_bytes_available(side)));
        l->pending_acks.append(bytes, count);
        for (size_t end; (end = l->pending_acks.find('\n')) != std::string::npos;) {
          g_world->acks.push_back(l->pending_acks.substr(0, end));
          l->pending_acks.erase(0, end + 1);
          if (g_world->acks.size() == kSamples) vexu_record_create("acks complete", nullptr);
        }
      },
      static_cast<VexuEventLoopEvent>(0));
  vexu_event_loop_set_custom_event_callback(
      logger.loop,
      [](uint32_t, void* context) {
        auto* l = static_cast<Logger*>(context);
        SensorState now{};
        vexu_state_get(l->sensor->state, &now);
        g_world->logger_states.push_back(now);
      },
      &logger);

  vexu_record_create("logger", new LoggerRecord{logger.loop, pipe.bobs_side});
  logger.sensor = static_cast<SensorRecord*>(vexu_record_open("sensor"));
  // Both callbacks run on the sensor's thread with the hub's or holder's
  // mutex held: they only hand the news to this loop.
  VexuPubSubSubscription* hub_subscription = vexu_pubsub_subscribe(
      logger.sensor->hub,
      [](const void* message, void* context) {
        EXPECT_EQ(vexu_message_queue_put(static_cast<VexuMessageQueue*>(context), message, 0), VexuStatusOk);
      },
      logger.inbox);
  VexuStateSub* state_subscription = vexu_state_subscribe(
      logger.sensor->state,
      [](const void*, void* context) { vexu_event_loop_set_custom_event(static_cast<VexuEventLoop*>(context), 1); },
      logger.loop);

  vexu_event_loop_run(logger.loop);

  vexu_pubsub_unsubscribe(logger.sensor->hub, hub_subscription);
  vexu_state_unsubscribe(state_subscription);
  vexu_record_close("sensor");
  vexu_event_loop_unsubscribe(logger.loop, logger.inbox);
  pipe_detach_from_event_loop(logger.side);
  // The shell sees the pipe break and ends.
  pipe_free(logger.side);
  vexu_event_loop_free(logger.loop);
  vexu_message_queue_reset(logger.inbox);
  vexu_message_queue_free(logger.inbox);
}

// ---- "Shell": lines from the pipe, acknowledgements on its standard output ----
struct Shell {
  VexuEventLoop* loop;
  std::string partial;
  uint32_t samples = 0;
  bool button = false;
  bool done = false;
};

void shell_service() {
  auto* logger = static_cast<LoggerRecord*>(vexu_record_open("logger"));
  PipeSide* side = logger->shell_side;
  Shell shell{};
  shell.loop = vexu_event_loop_alloc();
  pipe_install_as_stdio(side);
  pipe_attach_to_event_loop(side, shell.loop);
  pipe_set_callback_context(side, &shell);
  pipe_set_data_arrived_callback(
      side,
      [](PipeSide* s, void* context) {
        auto* sh = static_cast<Shell*>(context);
        char bytes[64];
        const size_t count = pipe_receive(s, bytes, std::min(sizeof(bytes), pipe_bytes_available(s)));
        sh->partial.append(bytes, count);
        for (size_t end; (end = sh->partial.find('\n')) != std::string::npos;) {
          const std::string line = sh->partial.substr(0, end);
          sh->partial.erase(0, end + 1);
          g_world->shell_lines.push_back(line);
          if (line.rfind("sample ", 0) == 0) {
            const std::string ack = "ack " + line.substr(7) + "\n";
            vexu_thread_stdout_write(ack.data(), ack.size());
            sh->samples++;
          } else if (line == "button") {
            sh->button = true;
          }
          if (!sh->done && sh->button && sh->samples == kSamples) {
            sh->done = true;
            vexu_record_create("shell done", nullptr);
          }
        }
      },
      static_cast<VexuEventLoopEvent>(0));
  pipe_set_broken_callback(
      side,
      [](PipeSide*, void* context) {
        g_world->broken_calls++;
        vexu_event_loop_stop(static_cast<Shell*>(context)->loop);
      },
      VexuEventLoopEventFlagEdge);

  vexu_event_loop_run(shell.loop);

  pipe_detach_from_event_loop(side);
  vexu_thread_set_stdout_callback(nullptr, nullptr);
  vexu_thread_set_stdin_callback(nullptr, nullptr);
  // The last side: the whole pipe goes.
  pipe_free(side);
  vexu_event_loop_free(shell.loop);
  vexu_record_close("logger");
}

// ---- "Clock": the sample interrupt every period, and a button press from outside ----
void clock_service() {
  g_world->sensor = static_cast<SensorRecord*>(vexu_record_open("sensor"));
  // Someone outside presses the button once the samples are out: its
  // interrupt comes from a host thread, at a moment of the host's choosing,
  // typically while every task sleeps.
  g_world->button_presser = std::thread([] {
    while (!g_world->samples_sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::pend(16 + kButtonIrq);
  });
  for (uint32_t i = 0; i < kSamples; ++i) {
    vexu_delay_tick(kSamplePeriod);
    NVIC_SetPendingIRQ(kSampleIrq);
  }
  g_world->samples_sent = true;
  vexu_record_close("sensor");
}

TEST(RuntimeIntegration, ThreadsWithTheirOwnLoopsMeetThroughEveryExchange) {
  run_in_thread([] {
    World world;
    g_world = &world;
    install_irq(kSampleIrq, sample_irq);
    install_irq(kButtonIrq, button_irq);

    // Started so that each waits for the record of the next one.
    VexuThread* shell = start_thread("Shell", shell_service, VexuThreadPriorityLow);
    VexuThread* logger = start_thread("Logger", logger_service, VexuThreadPriorityNormal);
    VexuThread* sensor = start_thread("Sensor", sensor_service, VexuThreadPriorityHigh);
    VexuThread* clock = start_thread("Clock", clock_service, VexuThreadPriorityHighest);

    vexu_record_open("shell done");
    vexu_record_open("acks complete");
    auto* sensor_record = static_cast<SensorRecord*>(vexu_record_open("sensor"));
    auto* logger_record = static_cast<LoggerRecord*>(vexu_record_open("logger"));
    join_and_free(clock);
    world.button_presser.join();
    vexu_event_loop_stop(sensor_record->loop);
    join_and_free(sensor);
    vexu_event_loop_stop(logger_record->loop);
    join_and_free(logger);
    join_and_free(shell);

    // Samples: stamped one period apart by their interrupt, each passed on
    // in order and acknowledged.
    ASSERT_EQ(world.sample_ticks.size(), kSamples);
    for (uint32_t i = 1; i < kSamples; ++i) EXPECT_EQ(world.sample_ticks[i] - world.sample_ticks[i - 1], kSamplePeriod);
    std::vector<std::string> samples_seen;
    std::vector<std::string> expected_samples;
    std::vector<std::string> expected_acks;
    int buttons = 0;
    int heartbeats = 0;
    for (const auto& line : world.shell_lines) {
      if (line.rfind("sample ", 0) == 0) samples_seen.push_back(line);
      if (line == "button") buttons++;
      if (line.rfind("heartbeat ", 0) == 0) heartbeats++;
    }
    for (uint32_t i = 0; i < kSamples; ++i) {
      expected_samples.push_back("sample " + std::to_string(i));
      expected_acks.push_back("ack " + std::to_string(i));
    }
    EXPECT_THAT(samples_seen, ElementsAreArray(expected_samples));
    EXPECT_THAT(world.acks, ElementsAreArray(expected_acks));
    EXPECT_EQ(buttons, 1);
    EXPECT_GE(heartbeats, 3);

    // Calibration requests from the interrupt: four separate deliveries.
    EXPECT_EQ(world.calibration_calls, 4u);
    EXPECT_EQ(world.calibration_bits, 0xFu);

    // The state holder ends where the logger last saw it, having only grown.
    SensorState final_state{};
    vexu_state_get(sensor_record->state, &final_state);
    EXPECT_TRUE((final_state == SensorState{kSamples, kSamples - 1, 4, true}));
    ASSERT_FALSE(world.logger_states.empty());
    EXPECT_TRUE(world.logger_states.back() == final_state);
    for (size_t i = 1; i < world.logger_states.size(); ++i) {
      EXPECT_GE(world.logger_states[i].count, world.logger_states[i - 1].count);
    }

    // The shell ended on the broken pipe, told once.
    EXPECT_EQ(world.broken_calls, 1);
    g_world = nullptr;
  });
}

}  // namespace
