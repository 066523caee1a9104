// The radio as the data path's tests play it (also the fuzz target's).
#include "fake_sdk.h"

#include "sl_net.h"

namespace fake_sdk {

// One state for the whole process, made on first use; the fakes and the tests both reach it here,
// so a setting stays until something changes it.
State& state() {
  static State s;
  return s;
}

sl_wifi_buffer_t buffer(const Bytes& frame, const Bytes& trailer) {
  sl_wifi_buffer_t b;
  b.bytes.assign(16, 0);
  // The length goes in low byte first: a 1514-byte frame (0x05EA) is stored as 0xEA, 0x05. It
  // counts the frame only, neither the 16 descriptor bytes nor the trailer.
  b.bytes[0] = static_cast<uint8_t>(frame.size());
  b.bytes[1] = static_cast<uint8_t>(frame.size() >> 8);
  b.bytes.insert(b.bytes.end(), frame.begin(), frame.end());
  b.bytes.insert(b.bytes.end(), trailer.begin(), trailer.end());
  return b;
}

}  // namespace fake_sdk

using fake_sdk::state;

extern "C" {

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t, const void* data, uint16_t data_length) {
  // A refused frame is not recorded, so `air` holds only frames that were accepted.
  if (state().raw_send_status != SL_STATUS_OK) return state().raw_send_status;
  const auto* bytes = static_cast<const uint8_t*>(data);
  state().air.emplace_back(bytes, bytes + data_length);
  return SL_STATUS_OK;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
  // This counts everything from the offset to the end of the buffer, trailer included. The offset
  // must not exceed the buffer's size.
  if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->bytes.size() - offset);
  return buffer->bytes.data() + offset;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t*, void*, sl_wifi_event_handler_t) { return SL_STATUS_OK; }
sl_status_t sl_wifi_deinit(void) { return SL_STATUS_OK; }
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }

sl_status_t sl_net_get_profile(sl_net_interface_t, sl_net_profile_id_t, sl_net_wifi_client_profile_t*) {
  return SL_STATUS_OK;
}
sl_status_t sl_wifi_connect(sl_wifi_interface_t, const sl_wifi_client_configuration_t*, uint32_t) {
  // Attempts are counted before the status is returned, so failed joins count too.
  ++state().connects;
  return state().connect_status;
}
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t) {
  ++state().disconnects;
  return state().disconnect_status;
}

}  // extern "C"
