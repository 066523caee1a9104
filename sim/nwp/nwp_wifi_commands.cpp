// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h).
//
// Texts (an SSID, a passphrase) are runs of bytes; a MAC is a run of six.
#include <algorithm>

#include "nwp_commands.h"
#include "sim/nwp_wifi.h"
#include "sim/nwp_calls.h"

namespace sim::nwp {
namespace {

// The stored results: how many networks the scan found, then each one that
// fits the caller's array (channel, security, signal, network type, the
// SSID's 34 bytes, the BSSID). Written whatever the status.
Status stored_results_call(Reader& args, Args& reply) {
  const uint16_t capacity = args.get<uint16_t>();
  std::vector<wifi::ScanEntry, HostAllocator<wifi::ScanEntry>> entries(capacity);
  uint16_t count = 0;
  const Status status = wifi::stored_results(entries.data(), capacity, &count);
  reply.put(count);
  for (size_t i = 0; i < std::min<size_t>(count, capacity); ++i) {
    const wifi::ScanEntry& e = entries[i];
    reply.put(e.channel).put(e.security).put(e.rssi).put(e.network_type);
    reply.bytes(e.ssid, sizeof e.ssid).bytes(e.bssid.data(), e.bssid.size());
  }
  return status;
}

Status connect_call(Reader& args, Args&) {
  wifi::JoinRequest request;
  request.ssid = args.text();
  const Reader::Run bssid = args.bytes();
  std::copy_n(bssid.data, std::min(bssid.size, request.bssid.size()), request.bssid.begin());
  request.security = args.get<uint8_t>();
  request.passphrase = args.text();
  return wifi::join(request);
}

// While joined: the channel, the SSID, the station's MAC and the BSSID.
Status wireless_info_call(Reader&, Args& reply) {
  const wifi::Link link = wifi::link();
  if (!link.joined) return wifi::kNotConnected;
  const wifi::Mac mac = wifi::station_mac();
  reply.put<uint16_t>(link.channel).text(link.ssid);
  reply.bytes(mac.data(), mac.size()).bytes(link.bssid.data(), link.bssid.size());
  return kOk;
}

}  // namespace

void install_wifi_commands() {
  handle(sim::nwp::call::sl_wifi_set_advanced_client_configuration, [](Reader& args, Args&) {
    wifi::ClientConfig c;
    c.max_retry_attempts = args.get<uint32_t>();
    c.scan_interval = args.get<uint32_t>();
    c.beacon_missed_count = args.get<uint32_t>();
    c.first_time_retry_enable = args.get<uint32_t>();
    wifi::set_client_config(c);
    return kOk;
  });
  handle(sim::nwp::call::sl_wifi_get_mac_address, [](Reader&, Args& reply) {
    const wifi::Mac mac = wifi::station_mac();
    reply.bytes(mac.data(), mac.size());
    return kOk;
  });
  // The version's fields in order: chip, ROM, major, minor, security
  // version, patch, customer, build.
  handle(sim::nwp::call::sl_wifi_get_firmware_version, [](Reader&, Args& reply) {
    const wifi::FirmwareVersion v = wifi::firmware_version();
    reply.put(v.chip_id).put(v.rom_id).put(v.major).put(v.minor).put(v.security_version).put(v.patch_num);
    reply.put(v.customer_id).put(v.build_num);
    return kOk;
  });
  // Whether the scan is active (its networks come with its result event).
  handle(sim::nwp::call::sl_wifi_start_scan,
         [](Reader& args, Args&) { return wifi::scan_start(args.get<uint8_t>() != 0); });
  handle(sim::nwp::call::sl_wifi_get_stored_scan_results, stored_results_call);
  handle(sim::nwp::call::sli_wifi_flush_scan_results_database, [](Reader&, Args&) {
    wifi::flush_results();
    return kOk;
  });
  handle(sim::nwp::call::sl_wifi_connect, connect_call);
  handle(sim::nwp::call::sl_wifi_disconnect, [](Reader&, Args&) { return wifi::leave(); });
  handle(sim::nwp::call::sl_wifi_get_wireless_info, wireless_info_call);
  handle(sim::nwp::call::sl_wifi_get_signal_strength, [](Reader&, Args& reply) {
    const wifi::Link link = wifi::link();
    if (!link.joined) return wifi::kNotConnected;
    reply.put<int32_t>(link.rssi);
    return kOk;
  });
  handle(sim::nwp::call::sl_wifi_send_raw_data_frame, [](Reader& args, Args&) {
    const Reader::Run frame = args.bytes();
    return wifi::send_frame(frame.data, frame.size);
  });
}

}  // namespace sim::nwp
