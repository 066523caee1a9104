/*
 * Runs an intercom instance on its own event-loop thread, with a callback in place of the wire.
 * start hands a Service to that thread and waits on its semaphore until the instance is built;
 * after that, each data-available event passes tx_frame to the sink. receive works in the other
 * direction and calls the dispatch directly on the caller's thread.
 */
#include "fuzz_link.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/state.h"
#include "vexu/core/thread.h"

namespace fuzz_link {
namespace {

struct Service {
  Intercom* intercom = nullptr;
  FrameSink sink;
  bool publish = false;
  VexuSemaphore* built = nullptr;
};

void custom_events(uint32_t events, void* context) {
  auto* service = static_cast<Service*>(context);
  if ((events & IntercomCustomEventDataAvailable) != 0) {
    service->sink(service->intercom->tx_frame);
    // Comes after the sink has returned, so that a sender waiting at the gate cannot refill
    // tx_frame while the sink still reads it.
    intercom_tx_gate_release(service->intercom);
  }
}

// The instance is built on the thread that runs its loop, as the service
// builds its own.
int32_t service_thread(void* context) {
  auto* service = static_cast<Service*>(context);
  auto* intercom = static_cast<Intercom*>(pvPortMalloc(sizeof(Intercom)));
  // The memory comes raw from the allocator and no constructor runs, so this gives every field not
  // set below a defined zero.
  memset(static_cast<void*>(intercom), 0, sizeof(Intercom));
  intercom->event_loop = vexu_event_loop_alloc();
  intercom_tx_gate_init(intercom, true);
  intercom->state = vexu_state_alloc(sizeof(IntercomStatus));
  for (IntercomChannel& channel : intercom->channels) intercom_channel_init(&channel, intercom);
  intercom_set_status(intercom, IntercomStatusOk);
  vexu_event_loop_set_custom_event_callback(intercom->event_loop, custom_events, service);
  service->intercom = intercom;
  // Created only after the channels, status and callback are in place, so a thread waiting for the
  // record finds a finished instance.
  if (service->publish) vexu_record_create("intercom", intercom);
  vexu_check(vexu_semaphore_release(service->built) == VexuStatusOk);
  vexu_event_loop_run(intercom->event_loop);
  return 0;
}

}  // namespace

Intercom* start(FrameSink sink, bool publish) {
  // Stays allocated for the life of the process, because the event callback keeps using it after
  // start returns.
  auto* service = new Service();
  service->sink = std::move(sink);
  service->publish = publish;
  service->built = vexu_semaphore_alloc(1, 0);
  VexuThread* thread = vexu_thread_alloc_service("IntercomSrv", 2048, service_thread, service);
  vexu_thread_start(thread);
  vexu_check(vexu_semaphore_acquire(service->built, VexuWaitForever) == VexuStatusOk);
  vexu_semaphore_free(service->built);
  return service->intercom;
}

bool receive(Intercom* intercom, const uint8_t (&bytes)[INTERCOM_FRAME_SIZE]) {
  memcpy(&intercom->rx_frame, bytes, sizeof bytes);
  return intercom_rx_dispatch_frame(intercom, &intercom->rx_frame);
}

}  // namespace fuzz_link
