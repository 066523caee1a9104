// The intercom service "IntercomSrv": brings the link up once, runs the
// status machine and starts every frame's DMA transmission.
#include "intercom/intercom.h"

#include "intercom/intercom_channel.h"
#include "intercom/intercom_private.h"
#include "intercom/intercom_sync.h"
#include "vexu/core/check.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/trace.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_serial_control.h"

namespace {

constexpr const char* kTag = "IntercomSrv";

}  // namespace

extern "C" {

int32_t intercom_srv(void* /*context*/) {
  Intercom* instance = intercom_alloc();
  vexu_event_loop_run(instance->event_loop);
  vexu_crash(VEXU_CRASH_CODE_FATAL);
}

Intercom* intercom_alloc(void) {
  auto* instance = static_cast<Intercom*>(pvPortMalloc(sizeof(Intercom)));
  instance->event_loop = vexu_event_loop_alloc();
  intercom_tx_gate_init(instance, false);
  // stack: @event-loop-timer[IntercomSrv] += intercom_tx_timer_callback
  instance->tx_timer = vexu_event_loop_timer_alloc(instance->event_loop, intercom_tx_timer_callback,
                                                   VexuEventLoopTimerTypeOnce, instance);

  instance->serial = vexu_hal_serial_control_acquire(VexuHalSerialIdUsart0);
  instance->state = vexu_state_alloc(sizeof(IntercomStatus));
  // stack: @event-loop-custom[IntercomSrv] += intercom_custom_event_callback
  vexu_event_loop_set_custom_event_callback(instance->event_loop, intercom_custom_event_callback, instance);

  vexu_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
  vexu_hal_serial_set_hw_flow_control(instance->serial, VexuHalSerialHwFlowControlRtsCts);

  for (IntercomChannel& channel : instance->channels) {
    intercom_channel_init(&channel, instance);
  }

  // The holder starts as all zeros, which reads as Ok: the status must be
  // Unknown before anyone can look. The subscription's first call then leaves
  // a StatusChanged event pending, which starts the synchronisation as soon
  // as the loop runs.
  intercom_set_status(instance, IntercomStatusUnknown);
  // stack: @state[IntercomSrv|IntercomRxSrv] += intercom_state_callback
  // stack: @state-subscribe[IntercomSrv] += intercom_state_callback
  vexu_state_subscribe(instance->state, intercom_state_callback, instance);

  vexu_record_create("intercom", instance);
  return instance;
}

void intercom_state_callback(const void* /*item*/, void* context) {
  vexu_assert(context != nullptr);
  vexu_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventStatusChanged);
}

void intercom_serial_tx_callback(VexuHalSerialHandle* /*handle*/, VexuHalSerialTxEvent event, void* context) {
  vexu_assert(context != nullptr);
  if ((event & VexuHalSerialTxEventComplete) != 0) {
    vexu_trace_mark(VexuTraceLinkTxDone, static_cast<Intercom*>(context)->tx_frame.channel_id);
    vexu_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventFrameSent);
  }
}

void intercom_tx_timer_callback(void* context) {
  vexu_assert(context != nullptr);
  intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

void intercom_startup_sequence(Intercom* instance) {
  const bool synced = intercom_sync_serial(instance->serial);
  intercom_set_status(instance, synced ? IntercomStatusOk : IntercomStatusErrorSync);
}

void intercom_begin_operation(Intercom* instance) {
  vexu_hal_serial_set_tx_callback(instance->serial, intercom_serial_tx_callback, instance);
  vexu_hal_serial_dma_init(instance->serial);
  intercom_start_rx_thread(instance);
  // Opens the transmit gate for the first time.
  intercom_tx_gate_release(instance);
}

void intercom_unrecoverable_error(Intercom* /*instance*/) {
  VEXU_LOG_E(kTag, "Unrecoverable error encountered. Suspending service...");
  vexu_thread_suspend(vexu_thread_get_current_id());
}

void intercom_custom_event_callback(uint32_t events, void* context) {
  vexu_assert(context != nullptr);
  auto* instance = static_cast<Intercom*>(context);

  if ((events & IntercomCustomEventStatusChanged) != 0) {
    // The status now, not the one that raised the event: changes in between
    // are not queued.
    switch (intercom_get_status(instance)) {
      case IntercomStatusUnknown: intercom_startup_sequence(instance); break;
      case IntercomStatusOk: intercom_begin_operation(instance); break;
      case IntercomStatusErrorSync:
        VEXU_LOG_E(kTag, "Failed to sync with the other side");
        intercom_unrecoverable_error(instance);
        break;
      case IntercomStatusErrorFraming:
        VEXU_LOG_E(kTag, "Corrupt frame received");
        intercom_unrecoverable_error(instance);
        break;
      case IntercomStatusErrorTimeout:
        VEXU_LOG_E(kTag, "Other side is not responding");
        intercom_unrecoverable_error(instance);
        break;
      default: vexu_crash("Invalid IntercomStatus value");
    }
  }

  if ((events & IntercomCustomEventFrameSent) != 0) {
    vexu_event_loop_timer_stop(instance->tx_timer);
    // The gate is taken while a frame is on its way: a completion without
    // one is a fault of the transmit path.
    intercom_tx_gate_release(instance);
  }

  if ((events & IntercomCustomEventDataAvailable) != 0) {
    vexu_event_loop_timer_start(instance->tx_timer, INTERCOM_TX_TIMEOUT_MS);
    vexu_trace_mark(VexuTraceLinkTxStart, instance->tx_frame.channel_id);
    vexu_hal_serial_dma_tx(instance->serial, reinterpret_cast<const uint8_t*>(&instance->tx_frame),
                           sizeof instance->tx_frame);
  }
}

}  // extern "C"
