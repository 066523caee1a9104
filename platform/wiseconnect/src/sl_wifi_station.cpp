// The Wi-Fi station's calls: each one a command to the network processor's
// radio. Events the radio raises reach the callbacks registered per event
// group through sl_wifi_default_event_handler; received data frames go to
// the application's sl_si91x_host_process_data_frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/nwp_link_wifi.h"
#include "sl_si91x_host.h"
#include "sl_wifi.h"
#include "sim/nwp_calls.h"

// A buffer of the SDK's: `length` bytes at `data` (a 16-byte descriptor and
// the frame for received data).
struct sl_wifi_buffer_s {
  // Counts all bytes at data, descriptor and zero padding included, but not this member itself.
  uint16_t length;
  uint8_t data[];
};

namespace {

constexpr uint16_t kDescriptorSize = 16;
// Ethernet's shortest frame without its check sequence; shorter received frames are padded with
// zeros up to it.
constexpr uint16_t kMinFrame = 60;
// 14 bytes of header, 4 for a VLAN tag and 1500 of data. The limit holds in both directions and
// sizes the receive buffer.
constexpr uint16_t kMaxFrame = 1518;
constexpr size_t kEventGroups = 16;

// One event group's registration. A null function means that nobody listens, and the context goes
// back to the function untouched.
struct Callback {
  sl_wifi_callback_function_t function;
  void* context;
};
// Indexed by event group, 0 to 15. It starts out zeroed, so every group is without a callback
// until sl_wifi_set_callback fills its entry.
Callback g_callbacks[kEventGroups];

// Tests one bit, so an interface value that has other bits set beside the client bit passes as
// well.
bool client(sl_wifi_interface_t interface) { return (interface & SL_WIFI_CLIENT_INTERFACE) != 0; }

// An SSID as printable text for the call log.
std::string printable(const uint8_t* text, size_t length) {
  sim::HostScope host;
  std::string out;
  // Ends at the first zero byte or at length, whichever comes first. A space counts as unprintable
  // too, so "My Net" is logged as "My?Net" and an SSID never splits a log parameter.
  for (size_t i = 0; i < length && text[i] != 0; ++i) out += (text[i] > 0x20 && text[i] < 0x7F) ? char(text[i]) : '?';
  return out;
}

}  // namespace

namespace sli_si91x {

void deliver_data_frame(const std::vector<uint8_t>& frame) {
  // The receive thread hands each frame on before it takes the next, so one
  // buffer of the SDK's own holds every frame (none of the firmware heap).
  alignas(sl_wifi_buffer_t) static uint8_t storage[sizeof(sl_wifi_buffer_t) + kDescriptorSize + kMaxFrame];
  // Frames that are empty or would not fit the static buffer are dropped silently. The check also
  // keeps the 16-bit length below from overflowing.
  if (frame.empty() || frame.size() > kMaxFrame) return;
  uint16_t length = static_cast<uint16_t>(frame.size());
  // Zero-filled and never shorter than a minimal frame, so that nothing past
  // the frame is stale memory.
  uint16_t room = static_cast<uint16_t>(kDescriptorSize + std::max(length, kMinFrame));
  // Clears just the part this frame uses. A frame of 42 bytes gives a room of 16 + 60 = 76, so the
  // 18 bytes after it read as zeros and not as the previous frame.
  memset(storage, 0, sizeof(sl_wifi_buffer_t) + room);
  auto* buffer = reinterpret_cast<sl_wifi_buffer_t*>(storage);
  // The padded size goes here, while the descriptor's first two bytes hold the real one: for a
  // 42-byte frame that is 76 here and 42 there.
  buffer->length = room;
  // Low byte first: a length of 300 (0x012C) is stored as 0x2C, 0x01.
  buffer->data[0] = static_cast<uint8_t>(length);
  buffer->data[1] = static_cast<uint8_t>(length >> 8);
  memcpy(buffer->data + kDescriptorSize, frame.data(), length);
  // The next frame overwrites the same storage, so the application has to copy whatever it wants
  // to keep before it returns. Its status is ignored.
  sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
}

}  // namespace sli_si91x

extern "C" {

// Of these members sl_wifi_start_scan uses the type and channel_bitmap_2g4, and the bitmap only
// for the log. The active type makes it send a 1.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    0,
};

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void*) {
  // The group sits above the low 16 bits. The failure flag is masked out first, so a failed event
  // lands in the same group as a successful one.
  size_t group = static_cast<size_t>((event & ~SL_WIFI_EVENT_FAIL_INDICATION) >> 16);
  // Receive-statistics reports belong to the statistics callbacks.
  if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) == sim::nwp::rf::kStatsEvent) group = SL_WIFI_STATS_RESPONSE_EVENTS;
  // An event outside the table or without a listener is no error; it is simply dropped.
  if (group >= kEventGroups || g_callbacks[group].function == nullptr) return SL_STATUS_OK;
  // The event is passed with its failure flag still set, which is how the callback tells a
  // failure. The callback's status becomes the handler's.
  return g_callbacks[group].function(event, data, data_length, g_callbacks[group].context);
}

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* context) {
  if (static_cast<size_t>(group) >= kEventGroups) return SL_STATUS_INVALID_PARAMETER;
  // The latest registration replaces the earlier one, and a null function switches the group off.
  g_callbacks[group] = {function, context};
  return SL_STATUS_OK;
}

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  const uint32_t max_retry_attempts = configuration->max_retry_attempts;
  const uint32_t scan_interval = configuration->scan_interval;
  const uint32_t beacon_missed_count = configuration->beacon_missed_count;
  const uint32_t first_time_retry_enable = configuration->first_time_retry_enable;
  sim::nwp::Args args;
  args.put(max_retry_attempts).put(scan_interval).put(beacon_missed_count).put(first_time_retry_enable);
  return sli_si91x::send(
      sim::nwp::call::sl_wifi_set_advanced_client_configuration,
      sli_si91x::fmt("max_retry_attempts=0x%X scan_interval=%u beacon_missed_count=%u "
                     "first_time_retry_enable=%u",
                     max_retry_attempts, scan_interval, beacon_missed_count, first_time_retry_enable),
      std::move(args));
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
  if (mac == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  sim::nwp::HostBytes reply;
  const sl_status_t status =
      sli_si91x::send(sim::nwp::call::sl_wifi_get_mac_address,
                      sli_si91x::fmt("interface=0x%X", static_cast<unsigned>(interface)), {}, &reply);
  // The reply is copied out whatever the status, so the caller has to check the status before
  // using the octets.
  sim::nwp::Reader read(reply);
  (void)sli_si91x::copy_run(read, mac->octet, sizeof mac->octet);
  return status;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
  if (version == nullptr) return SL_STATUS_NULL_POINTER;
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(sim::nwp::call::sl_wifi_get_firmware_version, std::string(), {}, &reply);
  sim::nwp::Reader read(reply);
  // Decoded into a local first, so that a reply too short for all the fields leaves the caller's
  // *version as it was.
  sl_wifi_firmware_version_t v = {};
  v.chip_id = read.get<uint8_t>();
  v.rom_id = read.get<uint8_t>();
  v.major = read.get<uint8_t>();
  v.minor = read.get<uint8_t>();
  v.security_version = read.get<uint8_t>();
  v.patch_num = read.get<uint8_t>();
  v.customer_id = read.get<uint8_t>();
  v.build_num = read.get<uint16_t>();
  if (read.ok()) *version = v;
  return status;
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  // A missing SSID becomes an empty string, which drops the " ssid=" part from the log. A length
  // above 32, the longest an SSID can be, is capped.
  std::string ssid =
      optional_ssid != nullptr ? printable(optional_ssid->value, std::min<size_t>(optional_ssid->length, 32)) : "";
  sim::nwp::Args args;
  // The radio gets a single flag: 0 for an extended scan, 1 for any other type. The SSID and the
  // channels are only logged.
  args.put<uint8_t>(configuration->type != SL_WIFI_SCAN_TYPE_EXTENDED);
  return sli_si91x::send(sim::nwp::call::sl_wifi_start_scan,
                         sli_si91x::fmt("type=%u channels=0x%X%s%s", static_cast<unsigned>(configuration->type),
                                        configuration->channel_bitmap_2g4, ssid.empty() ? "" : " ssid=", ssid.c_str()),
                         std::move(args));
}

// The entries and the count come back whatever the status.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
  if (parameters == nullptr || parameters->scan_results == nullptr || parameters->result_count == nullptr) {
    return SL_STATUS_NULL_POINTER;
  }
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  sim::nwp::Args args;
  // Tells the radio how many entries the caller's array can take.
  args.put<uint16_t>(parameters->array_length);
  sim::nwp::HostBytes reply;
  const sl_status_t status =
      sli_si91x::send(sim::nwp::call::sl_wifi_get_stored_scan_results,
                      sli_si91x::fmt("array_length=%u", parameters->array_length), std::move(args), &reply);
  sim::nwp::Reader read(reply);
  const uint16_t count = read.get<uint16_t>();
  // Without a readable count there are no entries either, so the caller's array and count stay
  // untouched.
  if (!read.ok()) return status;
  // Bounded by the array as well as by the count: a count of 12 with room for 10 writes 10
  // entries.
  for (size_t i = 0; i < std::min<size_t>(count, parameters->array_length); ++i) {
    sl_wifi_extended_scan_result_t& out = parameters->scan_results[i];
    out.rf_channel = read.get<uint8_t>();
    out.security_mode = read.get<uint8_t>();
    out.rssi = read.get<uint8_t>();
    out.network_type = read.get<uint8_t>();
    (void)sli_si91x::copy_run(read, out.ssid, sizeof out.ssid);
    (void)sli_si91x::copy_run(read, out.bssid, sizeof out.bssid);
  }
  *parameters->result_count = count;
  return status;
}

void sli_wifi_flush_scan_results_database(void) {
  (void)sli_si91x::send(sim::nwp::call::sli_wifi_flush_scan_results_database, std::string());
}

// The passphrase crosses with the join and never enters the call log.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
  if (access_point == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  // Capped at the size of the array, so an oversized length cannot read beyond the SSID.
  const size_t length = std::min<size_t>(access_point->ssid.length, sizeof access_point->ssid.value);
  sim::nwp::Args args;
  // The BSSID always crosses in full, after the SSID and before the security mode and the
  // passphrase.
  args.bytes(access_point->ssid.value, length).bytes(access_point->bssid.octet, sizeof access_point->bssid.octet);
  args.put(static_cast<uint8_t>(access_point->security)).text(sli_si91x::credential(access_point->credential_id));
  // The log names the credential by its id alone. timeout_ms appears here too but is not among the
  // arguments sent.
  std::string params =
      sli_si91x::fmt("ssid=%s security=%u credential_id=%u timeout=%u",
                     printable(access_point->ssid.value, std::min<size_t>(access_point->ssid.length, 32)).c_str(),
                     static_cast<unsigned>(access_point->security), access_point->credential_id, timeout_ms);
  return sli_si91x::send(sim::nwp::call::sl_wifi_connect, std::move(params), std::move(args));
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  return sli_si91x::send(sim::nwp::call::sl_wifi_disconnect, std::string());
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
  if (info == nullptr) return SL_STATUS_NULL_POINTER;
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(sim::nwp::call::sl_wifi_get_wireless_info, std::string(), {}, &reply);
  // Without a reply *info keeps its old contents, whatever the status.
  if (status != SL_STATUS_OK || reply.empty()) return status;
  sim::nwp::Reader read(reply);
  *info = {};
  // Not read from the reply: getting one is what sets the state to 1.
  info->wlan_state = 1;
  info->channel_number = read.get<uint16_t>();
  (void)sli_si91x::copy_run(read, info->ssid, 32);
  (void)sli_si91x::copy_run(read, info->mac_address, sizeof info->mac_address);
  (void)sli_si91x::copy_run(read, info->bssid, sizeof info->bssid);
  return status;
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
  if (rssi == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(sim::nwp::call::sl_wifi_get_signal_strength, std::string(), {}, &reply);
  sim::nwp::Reader read(reply);
  const int32_t value = read.get<int32_t>();
  // Both conditions are needed, as the value above is read before the status is looked at;
  // otherwise *rssi is left alone.
  if (status == SL_STATUS_OK && read.ok()) *rssi = value;
  return status;
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
  if (data == nullptr) return SL_STATUS_NULL_POINTER;
  if (!client(interface)) return SL_STATUS_NOT_SUPPORTED;
  // Accepts 1 to 1518 bytes. The frame is sent as given, without a descriptor or padding.
  if (data_length == 0 || data_length > kMaxFrame) return SL_STATUS_INVALID_PARAMETER;
  sim::nwp::Args args;
  args.bytes(data, data_length);
  return sli_si91x::send(sim::nwp::call::sl_wifi_send_raw_data_frame, sli_si91x::fmt("length=%u", data_length),
                         std::move(args));
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
  // An offset equal to the length is allowed and yields a pointer just past the data with a
  // remaining length of 0. Offset 16 of a 76-byte buffer skips the descriptor and leaves 60.
  if (buffer == nullptr || offset > buffer->length) return nullptr;
  if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->length - offset);
  return buffer->data + offset;
}

}  // extern "C"

// Without an application that takes received frames, they are dropped.
extern "C" __attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
  return SL_STATUS_OK;
}
