// The receive watchdog service.
#include "intercom/intercom_watchdog.h"

#include "intercom/intercom_frame.h"
#include "intercom/intercom_private.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"

namespace {

constexpr const char* kTag = "IntercomWatchdog";
constexpr const char* kStopMessage = "Stop condition reached";
// Time for the dump to leave the serial port before the crash report.
constexpr uint32_t kDumpDrainMs = 100;

// A full queue blocks the caller until the service loop has drained an entry, so no arm or disarm
// is dropped and one thread's events keep their order.
void put_event(IntercomWatchdog* instance, IntercomWatchdogEvent event) {
  vexu_check(instance != nullptr);
  vexu_check(vexu_message_queue_put(instance->queue, &event, VexuWaitForever) == VexuStatusOk);
}

}  // namespace

extern "C" {

// The loop is created, and its queue and timer attached, before it starts to run on this thread.
int32_t intercom_watchdog_srv(void* /*context*/) {
  IntercomWatchdog* instance = intercom_watchdog_alloc();
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

// The timer gets no context because its callback finds the receive buffer through the "intercom"
// record, while the queue callback needs the instance to reach the timer.
IntercomWatchdog* intercom_watchdog_alloc(void) {
  auto* instance = static_cast<IntercomWatchdog*>(pvPortMalloc(sizeof(IntercomWatchdog)));
  instance->event_loop = vexu_event_loop_alloc();
  instance->queue = vexu_message_queue_alloc(INTERCOM_WATCHDOG_QUEUE_SIZE, sizeof(IntercomWatchdogEvent));
  // stack: @event-loop-timer[IntercomWatchdogSrv] += intercom_watchdog_timer_callback
  instance->timer = vexu_event_loop_timer_alloc(instance->event_loop, intercom_watchdog_timer_callback,
                                                VexuEventLoopTimerTypeOnce, nullptr);
  // stack: @event-loop[IntercomWatchdogSrv] += intercom_watchdog_message_queue_callback
  vexu_event_loop_subscribe_message_queue(instance->event_loop, instance->queue, VexuEventLoopEventIn,
                                          intercom_watchdog_message_queue_callback, instance);
  // Published last: whoever opens the record finds the queue and the timer already in place.
  vexu_record_create("intercom_watchdog", instance);
  return instance;
}

void intercom_watchdog_arm(IntercomWatchdog* instance) { put_event(instance, IntercomWatchdogEventArm); }

void intercom_watchdog_disarm(IntercomWatchdog* instance) { put_event(instance, IntercomWatchdogEventDisarm); }

// Empties the queue with a zero timeout and applies the events in order, so the last one decides.
// Arm then Disarm leaves the timer stopped; Disarm then Arm leaves it running with the full 900
// ms.
void intercom_watchdog_message_queue_callback(VexuEventLoopObject* object, void* context) {
  vexu_assert(context != nullptr);
  auto* instance = static_cast<IntercomWatchdog*>(context);
  // The queue is the one object subscribed with this callback, so anything else means that the
  // context does not belong to the event.
  vexu_assert(object == reinterpret_cast<VexuEventLoopObject*>(instance->queue));
  IntercomWatchdogEvent event;
  while (vexu_message_queue_get(instance->queue, &event, 0) == VexuStatusOk) {
    switch (event) {
      case IntercomWatchdogEventArm:
        // A running timer starts over with the full time.
        vexu_event_loop_timer_start(instance->timer, INTERCOM_WATCHDOG_TIMEOUT_MS);
        break;
      case IntercomWatchdogEventDisarm: vexu_event_loop_timer_stop(instance->timer); break;
      // IntercomWatchdogEventMax lands here too; it bounds the enum and is no message.
      default: vexu_crash("Invalid IntercomWatchdogEvent value");
    }
  }
}

// Reached when 900 ms pass after the last Arm without a Disarm being handled. The order matters:
// log line and dump go first, then the pause, because the crash ends normal running.
void intercom_watchdog_timer_callback(void* /*context*/) {
  VEXU_LOG_E(kTag, "%s", kStopMessage);
  // Read without a lock: the dump shows whatever the buffer holds now.
  const auto* intercom = static_cast<const Intercom*>(vexu_record_open("intercom"));
  intercom_dump_frame(&intercom->rx_frame);
  vexu_delay_ms(kDumpDrainMs);
  vexu_crash(kStopMessage);
}

}  // extern "C"
