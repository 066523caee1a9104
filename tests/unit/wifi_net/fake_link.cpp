// The link's WifiData channel as the data path's unit tests play it.
#include "fake_sdk.h"
#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "vexu/core/kernel.h"

#include <algorithm>

using fake_sdk::state;

extern "C" {

size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t timeout) {
  const size_t taken = timeout == VexuWaitForever ? data_size : std::min(data_size, state().link_room);
  if (timeout != VexuWaitForever && taken < data_size) vexu_delay_ms(timeout);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (taken != 0) state().wifi_data.emplace_back(bytes, bytes + taken);
  return taken;
}

bool intercom_channel_await_peer_ready(IntercomChannel*, VexuWait) { return state().peer_ready; }

}  // extern "C"
