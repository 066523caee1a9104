// The link's WifiData channel as the data path's unit tests play it.
#include "fake_sdk.h"
#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"

using fake_sdk::state;

extern "C" {

size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  state().wifi_data.emplace_back(bytes, bytes + data_size);
  return data_size;
}

bool intercom_channel_await_peer_ready(IntercomChannel*, VexuWait) { return state().peer_ready; }

}  // extern "C"
