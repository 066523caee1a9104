// libFuzzer target: the Wi-Fi data path's intake of outside frames. Frames
// from the air arrive as the SDK's received-frame buffers (a 16-byte
// descriptor holding the frame length, then the frame) and are split between
// lwIP (IPv6, with the interface up and its link-local address preferred) and
// the main processor (every other frame, on WifiData over the real link code);
// WifiData payloads from the main processor go to the radio.
//
// Input: records, one frame each:
//   kind (bit 0 clear: from the air, set: from the main processor), then
//   air:  descriptor length (2 bytes LE, raw), content size (2 bytes LE,
//         at most 1600), that many content bytes (as far as the input
//         reaches; the rest of the buffer holds 0xEE, as a reused buffer
//         holds stale bytes);
//   main: payload size (2 bytes LE, at most 1019), that many bytes.
//
// What counts as a fault: any read outside the SDK's buffer (the sanitizers),
// a frame on WifiData other than the received frame (zero-padded to 60 bytes,
// split into link frames of at most 1019 bytes), an IPv6 frame or a frame
// from a descriptor that claims more than the buffer holds on WifiData, a
// payload from the main processor that reaches the radio changed, any crash.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_sdk.h"
#include "fuzz_link.h"
#include "fuzz_reader.h"
#include "fuzz_runtime.h"
#include "intercom/intercom_channel.h"
#include "network/network.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/semaphore.h"
#include "wifi/wifi_net.h"

namespace {

constexpr size_t kDescriptorSize = 16;
constexpr size_t kMaxContent = 1600;
constexpr size_t kMaxPayload = 1019;

struct Target {
  Wifi* wifi = nullptr;
  std::vector<Bytes> wifi_data;  // payloads of the link frames sent on WifiData
};
Target target;

using fuzz_support::Reader;

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void from_the_air(Reader& in) {
  const uint16_t length = in.u16();
  const size_t content = std::min<size_t>(in.u16(), kMaxContent);
  sl_wifi_buffer_t buffer;
  buffer.bytes.assign(kDescriptorSize + content, 0xEE);
  buffer.bytes[0] = static_cast<uint8_t>(length);
  buffer.bytes[1] = static_cast<uint8_t>(length >> 8);
  in.bytes(buffer.bytes.data() + kDescriptorSize, content);

  Bytes expected;
  if (length <= content) {
    expected.assign(buffer.bytes.begin() + kDescriptorSize, buffer.bytes.begin() + kDescriptorSize + length);
    if (expected.size() < 60) expected.resize(60, 0);
    if (expected[12] == 0x86 && expected[13] == 0xDD) expected.clear();
    // Longer than any Ethernet frame: dropped, counted.
    if (expected.size() > WIFI_NET_TO_HOST_MAX_FRAME) expected.clear();
  }
  // A frame sent late for the record before shows here too.
  target.wifi_data.clear();
  sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer);
  const size_t frames = (expected.size() + kMaxPayload - 1) / kMaxPayload;
  fuzz_runtime::settle([frames] { return target.wifi_data.size() >= frames; }, 1000);
  for (const Bytes& part : target.wifi_data) {
    if (part.size() > kMaxPayload) fuzz_runtime::fail("a WifiData frame of %zu bytes", part.size());
  }
  if (joined(target.wifi_data) != expected) {
    fuzz_runtime::fail("descriptor length %u, %zu content bytes: %zu bytes on WifiData in %zu frames, expected %zu",
                       length, content, joined(target.wifi_data).size(), target.wifi_data.size(), expected.size());
  }
}

void from_the_main_processor(Reader& in) {
  Bytes payload(std::min<size_t>(in.u16(), kMaxPayload), 0);
  in.bytes(payload.data(), payload.size());
  const size_t before = fake_sdk::state().air.size();
  wifi_net_intercom_rx_callback(payload.data(), payload.size(), target.wifi);
  const auto& air = fake_sdk::state().air;
  if (air.size() != before + 1 || air.back() != payload) {
    fuzz_runtime::fail("a %zu-byte payload from the main processor did not reach the radio unchanged", payload.size());
  }
  if (target.wifi->drop_count != 0) fuzz_runtime::fail("a frame the radio took was counted as dropped");
}

}  // namespace

void fuzz_target_setup() {
  Intercom* intercom = fuzz_link::start(
      [](const IntercomFrame& frame) {
        if (frame.channel_id == IntercomChannelIdWifiData)
          target.wifi_data.emplace_back(frame.data, frame.data + frame.data_size);
      },
      false);
  IntercomChannel* data = &intercom->channels[IntercomChannelIdWifiData];
  vexu_event_flag_set(data->flags, IntercomChannelFlagPeerReady);

  network_on_system_start();
  Wifi* wifi = static_cast<Wifi*>(pvPortMalloc(sizeof(Wifi)));
  wifi->tcpip_lock = vexu_semaphore_alloc(1, 0);
  wifi->ipv6_ready_semaphore = vexu_semaphore_alloc(1, 0);
  wifi->intercom_ch_data = data;
  sl_mac_address_t mac = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
  wifi_net_tcpip_init(wifi, &mac);
  wifi_net_tcpip_netif_up(wifi);
  target.wifi = wifi;
}

void fuzz_target_input(const uint8_t* data, size_t size) {
  Reader in(data, size);
  while (!in.empty()) {
    fake_sdk::state().air.clear();
    if ((in.byte() & 1) == 0) {
      from_the_air(in);
    } else {
      from_the_main_processor(in);
    }
  }
  // Nothing more may follow the last record onto WifiData.
  target.wifi_data.clear();
  fuzz_runtime::settle([] { return !target.wifi_data.empty(); }, 5);
  if (!target.wifi_data.empty()) fuzz_runtime::fail("a frame on WifiData that no record asked for");
}
