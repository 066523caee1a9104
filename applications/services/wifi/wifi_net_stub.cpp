// Temporary data path until lwIP is in the build: the interface does not
// exist yet, IPv6 frames from the air are dropped, every other received frame
// goes to the main processor (zero-padded to 60 bytes), frames from the main
// processor go to the air, and the network manager's hooks join and leave.
#include <string.h>

#include "sl_net.h"
#include "sl_wifi.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "wifi/wifi.h"
#include "wifi/wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr uint16_t kMinFrame = 60;
constexpr uint16_t kDescriptorSize = 16;
constexpr uint32_t kAirToHostTimeoutMs = 100;

// Set once by wifi_net_tcpip_init and not cleared here. The SDK's hooks get no Wifi* of their own,
// so they reach the service through it: while it is null, received frames are dropped, and the
// client up and down hooks crash.
Wifi* instance = nullptr;

}  // namespace

extern "C" {

void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr) {
  vexu_check(instance == nullptr);
  (void)mac_addr;
  instance = wifi;
}

// Returns at once, with no wait for an address, so sl_net_wifi_client_up succeeds as soon as the
// join does.
void wifi_net_tcpip_netif_up(Wifi* wifi) { (void)wifi; }
void wifi_net_tcpip_netif_down(Wifi* wifi) { (void)wifi; }

void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
  vexu_assert(context != nullptr);
  Wifi* wifi = static_cast<Wifi*>(context);
  // The radio call takes a 16-bit length, so data_size must not exceed 65535.
  sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
  if (status != SL_STATUS_OK) {
    // Counted before the line is written, so the total includes this frame.
    ++wifi->drop_count;
    VEXU_LOG_W(kTag, "Dropped packet (%lu total), reason: 0x%lX", (unsigned long)wifi->drop_count,
               (unsigned long)status);
  }
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
  (void)interface;
  auto* start = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, nullptr));
  // The length is little-endian: bytes 0x2A 0x00 give 42.
  uint16_t length = static_cast<uint16_t>(start[0] | start[1] << 8);
  const uint8_t* frame = start + kDescriptorSize;
  if (instance == nullptr || instance->intercom_ch_data == nullptr) return SL_STATUS_OK;
  // The EtherType is in bytes 12 and 13, so the test needs the whole 14-byte header; a shorter
  // frame skips it and is padded below.
  if (length >= 14 && frame[12] == 0x86 && frame[13] == 0xDD) return SL_STATUS_OK;
  // Declared outside the if because frame may still point here during intercom_tx. A 42-byte frame
  // is followed by 18 zeros.
  uint8_t padded[kMinFrame] = {};
  if (length < kMinFrame) {
    memcpy(padded, frame, length);
    frame = padded;
    length = kMinFrame;
  }
  (void)intercom_tx(instance->intercom_ch_data, frame, length, kAirToHostTimeoutMs);
  // The result is OK even when the channel did not take the frame; drop_count covers only frames
  // to the air.
  return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
  (void)interface;
  (void)context;
  (void)event_handler;
  // The caller's event_handler is not used: events go to the SDK's default handler.
  return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                      sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
  (void)interface;
  return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
  (void)interface;
  vexu_check(instance != nullptr);
  sl_net_wifi_client_profile_t profile = {};
  sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
  // A missing profile or a failed join returns the SDK's status before the interface is touched.
  if (status != SL_STATUS_OK) return status;
  // The join may take up to 120000 ms, two minutes.
  status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
  if (status != SL_STATUS_OK) return status;
  wifi_net_tcpip_netif_up(instance);
  return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
  (void)interface;
  vexu_check(instance != nullptr);
  wifi_net_tcpip_netif_down(instance);
  return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// The access-point hooks touch no state, so they may be called before wifi_net_tcpip_init.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }

}  // extern "C"
