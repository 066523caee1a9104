// The channel interface of the link: opening channels, the transmit path
// through the gate, and the link status.
#include <string.h>

#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_private.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"

namespace {

// What is left of a budget of `timeout` ticks that began at `start`.
uint32_t ticks_left(uint32_t timeout, uint32_t start) {
  if (timeout == VexuWaitForever) {
    return VexuWaitForever;
  }
  const uint32_t elapsed = vexu_get_tick() - start;
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

}  // namespace

extern "C" {

IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
  vexu_check(instance != nullptr);
  vexu_check(channel_id < IntercomChannelIdMeta);
  IntercomChannel* channel = &instance->channels[channel_id];
  // The callback first: once the peer learns of the channel, nothing it
  // sends on it can be missed.
  intercom_channel_set_callback(channel, callback, context);
  intercom_channel_send_ready(channel);
  return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
  vexu_check(channel != nullptr);
  vexu_check(data != nullptr);
  vexu_check(data_size != 0);
  const uint32_t start = vexu_get_tick();
  if (!intercom_channel_await_peer_ready(channel, timeout)) {
    return 0;
  }
  const IntercomChannelId id = intercom_channel_get_id(channel);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < data_size) {
    const size_t taken =
        intercom_tx_internal(channel->intercom, id, bytes + sent, data_size - sent, ticks_left(timeout, start));
    if (taken == 0) {
      break;
    }
    sent += taken;
  }
  return sent;
}

VexuState* intercom_get_state(const Intercom* instance) {
  vexu_check(instance != nullptr);
  return instance->state;
}

size_t intercom_tx_internal(Intercom* instance, IntercomChannelId channel_id, const void* data, size_t data_size,
                            uint32_t timeout_ticks) {
  vexu_assert(instance != nullptr);
  if (vexu_semaphore_acquire(instance->tx_semaphore, timeout_ticks) != VexuStatusOk) {
    return 0;
  }
  const size_t taken = intercom_build_frame(&instance->tx_frame, channel_id, data, data_size);
  vexu_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
  return taken;
}

void intercom_set_status(Intercom* instance, IntercomStatus new_status) {
  vexu_assert(instance != nullptr);
  auto* status = static_cast<IntercomStatus*>(vexu_state_acquire(instance->state));
  *status = new_status;
  vexu_state_release(instance->state);
}

IntercomStatus intercom_get_status(Intercom* instance) {
  vexu_assert(instance != nullptr);
  IntercomStatus status;
  vexu_state_get(instance->state, &status);
  return status;
}

}  // extern "C"
