// The receive thread "IntercomRxSrv": takes in one whole frame at a time by
// DMA, checks it and hands its payload to the channel's callback, under the
// eye of the receive watchdog.
#include "intercom/intercom_channel.h"
#include "intercom/intercom_frame.h"
#include "intercom/intercom_private.h"
#include "intercom/intercom_watchdog.h"
#include "vexu/core/check.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_flags.h"
#include "vexu/core/trace.h"

namespace {

constexpr uint32_t kRxThreadStackSize = 2048;

// What the receive loop holds besides the instance.
struct IntercomRxWatchdogCtx {
  IntercomWatchdog* watchdog;
  VexuHalSerialHandle* serial;
};

void intercom_serial_rx_callback(VexuHalSerialHandle* /*handle*/, VexuHalSerialRxEvent event, void* context) {
  if ((event & VexuHalSerialRxEventData) != 0) {
    vexu_trace_mark(VexuTraceLinkRxFrameDone, 0);
    vexu_thread_flags_set(static_cast<VexuThreadId>(context), IntercomRxThreadFlagFrameReceived);
  }
}

// Any status but Ok ends the receive thread at its next wait.
void intercom_rx_state_callback(const void* item, void* context) {
  vexu_assert(item != nullptr && context != nullptr);
  if (*static_cast<const IntercomStatus*>(item) != IntercomStatusOk) {
    vexu_thread_flags_set(vexu_thread_get_id(static_cast<VexuThread*>(context)), IntercomRxThreadFlagErrorOccurred);
  }
}

void intercom_rx_init_serial(Intercom* instance) {
  vexu_hal_serial_set_rx_callback(instance->serial, intercom_serial_rx_callback, vexu_thread_get_current_id());
}

// Receives the next whole frame into rx_frame; false when the link failed
// meanwhile.
bool intercom_rx_wait_for_data(Intercom* instance) {
  vexu_hal_serial_dma_rx_start(instance->serial, reinterpret_cast<uint8_t*>(&instance->rx_frame),
                               sizeof instance->rx_frame);
  const uint32_t flags = vexu_thread_flags_wait(IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred,
                                                VexuFlagWaitAny, VexuWaitForever);
  vexu_check((flags & VexuFlagError) == 0);
  return (flags & IntercomRxThreadFlagErrorOccurred) == 0;
}

int32_t intercom_rx_thread(void* context) {
  vexu_assert(context != nullptr);
  auto* instance = static_cast<Intercom*>(context);
  intercom_rx_init_serial(instance);
  IntercomRxWatchdogCtx ctx = {
      static_cast<IntercomWatchdog*>(vexu_record_open("intercom_watchdog")),
      instance->serial,
  };

  for (;;) {
    if (!intercom_rx_wait_for_data(instance)) {
      break;
    }
    intercom_watchdog_arm(ctx.watchdog);

    if (!intercom_rx_dispatch_frame(instance, &instance->rx_frame)) {
      // The link is lost for good. The watchdog stays armed: it ends the
      // system with its own report once its time is up.
      break;
    }

    // Bytes already waiting: the peer has begun the next frame, which must
    // arrive in time as well.
    if (vexu_hal_serial_rx_available(ctx.serial)) {
      intercom_watchdog_arm(ctx.watchdog);
    } else {
      intercom_watchdog_disarm(ctx.watchdog);
    }
  }

  vexu_thread_suspend(vexu_thread_get_current_id());
  return 0;
}

}  // namespace

extern "C" {

bool intercom_rx_dispatch_frame(Intercom* instance, const IntercomFrame* frame) {
  vexu_assert(instance != nullptr && frame != nullptr);
  if (!intercom_frame_is_valid(frame) || frame->channel_id >= IntercomChannelIdMax) {
    intercom_set_status(instance, IntercomStatusErrorFraming);
    intercom_dump_frame(frame);
    return false;
  }
  vexu_trace_mark(VexuTraceLinkRxDispatch, frame->channel_id);
  intercom_channel_call_callback(&instance->channels[frame->channel_id], frame);
  vexu_trace_mark(VexuTraceLinkRxDispatched, frame->channel_id);
  return true;
}

void intercom_start_rx_thread(Intercom* instance) {
  // stack: thread "IntercomRxSrv" size kRxThreadStackSize runs intercom_rx_thread
  VexuThread* thread = vexu_thread_alloc_service("IntercomRxSrv", kRxThreadStackSize, intercom_rx_thread, instance);
  // Above the services: the link takes its next frame in while a service
  // thread prints a log line (polled at the log's baud rate, milliseconds of
  // the CPU), instead of waiting for that thread's time slice to end.
  vexu_thread_set_priority(thread, VexuThreadPriorityHigh);
  // stack: @state[IntercomSrv|IntercomRxSrv] += intercom_rx_state_callback
  // stack: @state-subscribe[IntercomSrv|IntercomRxSrv] += intercom_rx_state_callback
  vexu_state_subscribe(instance->state, intercom_rx_state_callback, thread);
  vexu_thread_start(thread);
}

}  // extern "C"
