// The Wi-Fi station's calls: each one a command to the network processor's
// radio. Events the radio raises reach the callbacks registered per event
// group through sl_wifi_default_event_handler; received data frames go to
// the application's sl_si91x_host_process_data_frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/nwp_wifi.h"
#include "sim/nwp_wifi_rf.h"
#include "sl_si91x_host.h"
#include "sl_wifi.h"

namespace radio = sim::nwp::wifi;

// A buffer of the SDK's: `length` bytes at `data` (a 16-byte descriptor and
// the frame for received data).
struct sl_wifi_buffer_s {
  uint16_t length;
  uint8_t data[];
};

namespace {

constexpr uint16_t kDescriptorSize = 16;
constexpr uint16_t kMinFrame = 60;
constexpr uint16_t kMaxFrame = 1518;
constexpr size_t kEventGroups = 16;

struct Callback {
  sl_wifi_callback_function_t function;
  void* context;
};
Callback g_callbacks[kEventGroups];

bool client(sl_wifi_interface_t interface) { return (interface & SL_WIFI_CLIENT_INTERFACE) != 0; }

// An SSID as printable text for the call log.
std::string printable(const uint8_t* text, size_t length) {
  sim::HostScope host;
  std::string out;
  for (size_t i = 0; i < length && text[i] != 0; ++i) out += (text[i] > 0x20 && text[i] < 0x7F) ? char(text[i]) : '?';
  return out;
}

}  // namespace

namespace sli_si91x {

void deliver_data_frame(const std::vector<uint8_t>& frame) {
  if (frame.empty() || frame.size() > kMaxFrame) return;
  uint16_t length = static_cast<uint16_t>(frame.size());
  // Zero-filled and never shorter than a minimal frame, so that nothing past
  // the frame is stale memory.
  uint16_t room = static_cast<uint16_t>(kDescriptorSize + std::max(length, kMinFrame));
  auto* buffer = static_cast<sl_wifi_buffer_t*>(calloc(1, sizeof(sl_wifi_buffer_t) + room));
  if (buffer == nullptr) return;
  buffer->length = room;
  buffer->data[0] = static_cast<uint8_t>(length);
  buffer->data[1] = static_cast<uint8_t>(length >> 8);
  memcpy(buffer->data + kDescriptorSize, frame.data(), length);
  sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
  free(buffer);
}

}  // namespace sli_si91x

extern "C" {

const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    0,
};

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void*) {
  size_t group = static_cast<size_t>((event & ~SL_WIFI_EVENT_FAIL_INDICATION) >> 16);
  // Receive-statistics reports belong to the statistics callbacks.
  if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) == sim::nwp::rf::kStatsEvent) group = SL_WIFI_STATS_RESPONSE_EVENTS;
  if (group >= kEventGroups || g_callbacks[group].function == nullptr) return SL_STATUS_OK;
  return g_callbacks[group].function(event, data, data_length, g_callbacks[group].context);
}

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* context) {
  if (static_cast<size_t>(group) >= kEventGroups) return SL_STATUS_INVALID_PARAMETER;
  g_callbacks[group] = {function, context};
  return SL_STATUS_OK;
}

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  radio::ClientConfig c;
  c.max_retry_attempts = configuration->max_retry_attempts;
  c.scan_interval = configuration->scan_interval;
  c.beacon_missed_count = configuration->beacon_missed_count;
  c.first_time_retry_enable = configuration->first_time_retry_enable;
  return sli_si91x::run("sl_wifi_set_advanced_client_configuration",
                        sli_si91x::fmt("max_retry_attempts=0x%X scan_interval=%u beacon_missed_count=%u "
                                       "first_time_retry_enable=%u",
                                       c.max_retry_attempts, c.scan_interval, c.beacon_missed_count,
                                       c.first_time_retry_enable),
                        [c] {
                          radio::set_client_config(c);
                          return sim::nwp::kOk;
                        });
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
  if (mac == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  return sli_si91x::run("sl_wifi_get_mac_address", sli_si91x::fmt("interface=0x%X", static_cast<unsigned>(interface)),
                        [mac] {
                          radio::Mac m = radio::station_mac();
                          memcpy(mac->octet, m.data(), 6);
                          return sim::nwp::kOk;
                        });
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
  if (version == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::run("sl_wifi_get_firmware_version", std::string(), [version] {
    radio::FirmwareVersion v = radio::firmware_version();
    *version = {v.chip_id, v.rom_id, v.major, v.minor, v.security_version, v.patch_num, v.customer_id, v.build_num};
    return sim::nwp::kOk;
  });
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  std::string ssid = optional_ssid != nullptr ? printable(optional_ssid->value, std::min<size_t>(optional_ssid->length, 32)) : "";
  return sli_si91x::run("sl_wifi_start_scan",
                        sli_si91x::fmt("type=%u channels=0x%X%s%s", static_cast<unsigned>(configuration->type),
                                       configuration->channel_bitmap_2g4, ssid.empty() ? "" : " ssid=", ssid.c_str()),
                        [active = configuration->type != SL_WIFI_SCAN_TYPE_EXTENDED] {
                          return radio::scan_start(active);
                        });
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
  if (parameters == nullptr || parameters->scan_results == nullptr || parameters->result_count == nullptr) {
    return SL_STATUS_NULL_POINTER;
  }
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  return sli_si91x::run(
      "sl_wifi_get_stored_scan_results", sli_si91x::fmt("array_length=%u", parameters->array_length), [parameters] {
        std::vector<radio::ScanEntry> entries(parameters->array_length);
        uint16_t count = 0;
        sim::nwp::Status status = radio::stored_results(entries.data(), parameters->array_length, &count);
        for (size_t i = 0; i < std::min<size_t>(count, parameters->array_length); ++i) {
          sl_wifi_extended_scan_result_t& out = parameters->scan_results[i];
          const radio::ScanEntry& e = entries[i];
          out.rf_channel = e.channel;
          out.security_mode = e.security;
          out.rssi = e.rssi;
          out.network_type = e.network_type;
          memcpy(out.ssid, e.ssid, sizeof out.ssid);
          memcpy(out.bssid, e.bssid.data(), 6);
        }
        *parameters->result_count = count;
        return status;
      });
}

void sli_wifi_flush_scan_results_database(void) {
  (void)sli_si91x::run("sli_wifi_flush_scan_results_database", std::string(), [] {
    radio::flush_results();
    return sim::nwp::kOk;
  });
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
  if (access_point == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  radio::JoinRequest* request;
  std::string params;
  {
    size_t length = std::min<size_t>(access_point->ssid.length, sizeof access_point->ssid.value);
    std::string passphrase = sli_si91x::credential(access_point->credential_id);
    sim::HostScope host;
    request = new radio::JoinRequest;
    request->ssid.assign(reinterpret_cast<const char*>(access_point->ssid.value), length);
    memcpy(request->bssid.data(), access_point->bssid.octet, 6);
    request->security = static_cast<uint8_t>(access_point->security);
    request->passphrase = std::move(passphrase);
  }
  // The passphrase never enters the call log.
  params = sli_si91x::fmt("ssid=%s security=%u credential_id=%u timeout=%u",
                          printable(access_point->ssid.value, std::min<size_t>(access_point->ssid.length, 32)).c_str(),
                          static_cast<unsigned>(access_point->security), access_point->credential_id, timeout_ms);
  sl_status_t status = sli_si91x::run("sl_wifi_connect", std::move(params), [request] { return radio::join(*request); });
  sim::HostScope host;
  delete request;
  return status;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  return sli_si91x::run("sl_wifi_disconnect", std::string(), [] { return radio::leave(); });
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
  if (info == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::run("sl_wifi_get_wireless_info", std::string(), [info] {
    radio::Link link = radio::link();
    if (!link.joined) return radio::kNotConnected;
    *info = {};
    info->wlan_state = 1;
    info->channel_number = link.channel;
    memcpy(info->ssid, link.ssid.data(), std::min<size_t>(link.ssid.size(), 32));
    radio::Mac mac = radio::station_mac();
    memcpy(info->mac_address, mac.data(), 6);
    memcpy(info->bssid, link.bssid.data(), 6);
    return sim::nwp::kOk;
  });
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
  if (rssi == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  return sli_si91x::run("sl_wifi_get_signal_strength", std::string(), [rssi] {
    radio::Link link = radio::link();
    if (!link.joined) return radio::kNotConnected;
    *rssi = link.rssi;
    return sim::nwp::kOk;
  });
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
  if (data == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  if (data_length == 0 || data_length > kMaxFrame) return SL_STATUS_INVALID_PARAMETER;
  auto* bytes = static_cast<const uint8_t*>(data);
  return sli_si91x::run("sl_wifi_send_raw_data_frame", sli_si91x::fmt("length=%u", data_length),
                        [bytes, data_length] { return radio::send_frame(bytes, data_length); });
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
  if (buffer == nullptr || offset > buffer->length) return nullptr;
  if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->length - offset);
  return buffer->data + offset;
}

}  // extern "C"

// Without an application that takes received frames, they are dropped.
extern "C" __attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t,
                                                                             sl_wifi_buffer_t*) {
  return SL_STATUS_OK;
}
