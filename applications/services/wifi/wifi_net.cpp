// The Wi-Fi data path.
#include "wifi/wifi_net.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "intercom/intercom_channel.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "sl_net.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/log_limit.h"
#include "vexu/core/semaphore.h"

namespace {

constexpr const char* kTag = "Wifi";

// The received-frame buffer: a descriptor (the frame length first, uint16
// little-endian), then the frame.
constexpr uint16_t kDescriptorSize = 16;
// The shortest Ethernet frame without its check sequence, and the longest one
// the interface sends (MTU 1500 and the 14-byte header).
constexpr uint16_t kMinFrameSize = 60;
constexpr uint16_t kMaxFrameSize = 1514;
constexpr size_t kMacSize = 6;
constexpr uint16_t kEtherTypeOffset = 12;

constexpr uint32_t kJoinTimeoutMs = 120000;
constexpr uint32_t kAddressWaitMs = 5000;
// Lines a peer's frames can cause, one per frame, are written at most this
// often.
constexpr uint32_t kPerFrameLogPeriodMs = 1000;

constexpr uint8_t kInterfaceFlags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
static_assert(kInterfaceFlags == 0x6A);
static_assert(IP6_ADDR_PREFERRED == 0x30 && IP6_ADDR_VALID == 0x10 && IP6_ADDR_DUPLICATED == 0x40);

Wifi* instance = nullptr;

// Set on lwIP's thread once a raise has made the new link-local address;
// until then the status callback reports the state of the previous raise.
bool awaiting_address = false;

// A chained packet is sent from here, whole. Only the holder of lwIP's core
// lock sends, so one buffer serves.
std::array<uint8_t, kMaxFrameSize> flat_frame;

struct InitJob {
  Wifi* wifi;
  const sl_mac_address_t* mac;
};

void init_on_lwip(void* context) {
  auto* job = static_cast<InitJob*>(context);
  struct netif* netif = &job->wifi->netif;
  // stack: @lwip-netif-init += wifi_net_tcpip_netif_init_callback
  // stack: @lwip-netif-input += tcpip_input
  netif_add(netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input);
  netif_set_default(netif);
  netif->hwaddr_len = kMacSize;
  memcpy(netif->hwaddr, job->mac->octet, kMacSize);
  wifi_net_tcpip_unlock(job->wifi);
}

void up_on_lwip(void* context) {
  auto* wifi = static_cast<Wifi*>(context);
  struct netif* netif = &wifi->netif;
  awaiting_address = false;
  netif_set_up(netif);
  netif_set_link_up(netif);
  netif->ip6_autoconfig_enabled = 1;
  netif_create_ip6_linklocal_address(netif, 1);
  awaiting_address = true;
  wifi_net_tcpip_unlock(wifi);
}

void down_on_lwip(void* context) {
  auto* wifi = static_cast<Wifi*>(context);
  netif_set_link_down(&wifi->netif);
  netif_set_down(&wifi->netif);
  wifi_net_tcpip_unlock(wifi);
}

void set_status_callback(Wifi* wifi, netif_status_callback_fn callback) {
  LOCK_TCPIP_CORE();
  netif_set_status_callback(&wifi->netif, callback);
  if (callback == nullptr) awaiting_address = false;
  UNLOCK_TCPIP_CORE();
}

// Says how many lines a limit held back since the line just written.
void log_held_back(uint32_t unwritten) {
  if (unwritten != 0) VEXU_LOG_W(kTag, "Previous line repeated %lu times", (unsigned long)unwritten);
}

VexuLogLimit own_frame_log_limit;  // on the SDK's receive thread

bool is_ipv6(const uint8_t* frame) { return frame[kEtherTypeOffset] == 0x86 && frame[kEtherTypeOffset + 1] == 0xDD; }

}  // namespace

extern "C" {

// ---- lwIP's thread -------------------------------------------------------------

void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context) {
  vexu_check(tcpip_callback(callback, context) == ERR_OK);
  vexu_check(vexu_semaphore_acquire(instance->tcpip_lock, VexuWaitForever) == VexuStatusOk);
}

void wifi_net_tcpip_unlock(Wifi* wifi) { vexu_check(vexu_semaphore_release(wifi->tcpip_lock) == VexuStatusOk); }

// ---- The interface ---------------------------------------------------------------

void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr) {
  vexu_check(instance == nullptr);
  instance = wifi;
  InitJob job{wifi, mac_addr};
  // stack: @lwip-callback += init_on_lwip
  wifi_net_tcpip_callback(init_on_lwip, &job);
  wifi_net_to_host_start(wifi);
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
  vexu_assert(netif != nullptr);
  netif->name[0] = 'W';
  netif->name[1] = 'L';
  // stack: @lwip-netif-output += ethip6_output
  // stack: @lwip-netif-linkoutput += wifi_net_tcpip_output_callback
  netif->output_ip6 = ethip6_output;
  netif->linkoutput = wifi_net_tcpip_output_callback;
  netif->mtu = 1500;
  netif->flags = kInterfaceFlags;
  return ERR_OK;
}

void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
  vexu_assert(netif != nullptr);
  if (!awaiting_address) return;
  const uint8_t state = netif_ip6_addr_state(netif, 0);
  VEXU_LOG_D(kTag, "Netif ipv6 addr status changed: 0x%02x", state);
  if (state & IP6_ADDR_VALID) {
    VEXU_LOG_D(kTag, "IPv6 address is valid");
    vexu_semaphore_release(instance->ipv6_ready_semaphore);
  } else if (state == IP6_ADDR_DUPLICATED) {
    VEXU_LOG_W(kTag, "Duplicate IPv6 address detected (possible false positive)");
    vexu_semaphore_release(instance->ipv6_ready_semaphore);
  }
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
  // A release that came after an earlier raise stopped waiting is stale.
  (void)vexu_semaphore_acquire(wifi->ipv6_ready_semaphore, 0);
  // stack: @lwip-netif-status += wifi_net_tcpip_netif_status_callback
  set_status_callback(wifi, wifi_net_tcpip_netif_status_callback);
  // stack: @lwip-callback += up_on_lwip
  wifi_net_tcpip_callback(up_on_lwip, wifi);
  const VexuStatus status = vexu_semaphore_acquire(wifi->ipv6_ready_semaphore, kAddressWaitMs);
  set_status_callback(wifi, nullptr);
  if (status == VexuStatusErrorTimeout) {
    VEXU_LOG_W(kTag, "IPv6 configuration failed in %d ms, continuing anyway", (int)kAddressWaitMs);
  } else if (status != VexuStatusOk) {
    vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
  VEXU_LOG_I(kTag, "IPv6 link-local addr: %s", ip6addr_ntoa(netif_ip6_addr(&wifi->netif, 0)));
}

// stack: @lwip-callback += down_on_lwip
void wifi_net_tcpip_netif_down(Wifi* wifi) { wifi_net_tcpip_callback(down_on_lwip, wifi); }

// ---- Frames to the air -----------------------------------------------------------

err_t wifi_net_tcpip_output_callback(struct netif* /*netif*/, struct pbuf* p) {
  LWIP_ASSERT_CORE_LOCKED();
  const void* data = p->payload;
  uint16_t length = p->len;
  if (p->next != nullptr) {
    if (p->tot_len > flat_frame.size()) return ERR_IF;
    length = pbuf_copy_partial(p, flat_frame.data(), p->tot_len, 0);
    data = flat_frame.data();
  }
  return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, length) == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
  vexu_assert(context != nullptr);
  auto* wifi = static_cast<Wifi*>(context);
  const sl_status_t status =
      sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
  if (status != SL_STATUS_OK) {
    ++wifi->drop_count;
    // While the station is not joined every frame is refused: one line per
    // frame would hold the link's receive thread at the log's pace. The
    // total says how many went meanwhile.
    static VexuLogLimit limit;  // on the link's receive thread
    uint32_t unwritten;
    if (vexu_log_limit_pass(&limit, kPerFrameLogPeriodMs, &unwritten)) {
      VEXU_LOG_W(kTag, "Dropped packet (%lu total), reason: 0x%lX", (unsigned long)wifi->drop_count,
                 (unsigned long)status);
    }
  }
}

// ---- Frames from the air ---------------------------------------------------------

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t /*interface*/, sl_wifi_buffer_t* buffer) {
  uint16_t available = 0;
  const auto* start = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
  // A descriptor that claims more than the buffer holds is not a frame.
  if (start == nullptr || available < kDescriptorSize) return SL_STATUS_OK;
  uint16_t length = static_cast<uint16_t>(start[0] | start[1] << 8);
  if (length > available - kDescriptorSize) return SL_STATUS_OK;
  const uint8_t* frame = start + kDescriptorSize;
  // Short frames are padded with zeros, never with what follows them.
  std::array<uint8_t, kMinFrameSize> padded{};
  if (length < kMinFrameSize) {
    std::copy_n(frame, length, padded.begin());
    frame = padded.data();
    length = kMinFrameSize;
  }
  if (is_ipv6(frame)) {
    wifi_net_tcpip_input(frame, length);
  } else {
    wifi_net_intercom_input(frame, length);
  }
  return SL_STATUS_OK;
}

void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length) {
  vexu_check(instance != nullptr);
  struct netif* netif = &instance->netif;
  // While the address is not yet preferred, our own multicast frames coming
  // back would fail duplicate detection.
  if (netif_ip6_addr_state(netif, 0) != IP6_ADDR_PREFERRED && memcmp(frame + kMacSize, netif->hwaddr, kMacSize) == 0 &&
      memcmp(frame, netif->hwaddr, kMacSize) != 0) {
    uint32_t unwritten;
    if (vexu_log_limit_pass(&own_frame_log_limit, kPerFrameLogPeriodMs, &unwritten)) {
      VEXU_LOG_W(kTag, "Dropping packet");
      log_held_back(unwritten);
    }
    return;
  }
  struct pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
  if (p == nullptr) return;
  pbuf_take(p, frame, length);
  if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_intercom_input(const uint8_t* frame, uint16_t length) {
  vexu_check(instance != nullptr);
  // Until the main processor has announced WifiData its frames go nowhere;
  // such a frame, and one the queue has no room for, is dropped, counted.
  if (!intercom_channel_await_peer_ready(instance->intercom_ch_data, 0)) {
    wifi_net_to_host_drop();
    return;
  }
  (void)wifi_net_to_host_queue(frame, length);
}

// ---- The network manager's hooks --------------------------------------------------

sl_status_t sl_net_wifi_client_init(sl_net_interface_t /*interface*/, const void* configuration, void* /*context*/,
                                    sl_net_event_handler_t /*event_handler*/) {
  return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                      sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t /*interface*/) { return sl_wifi_deinit(); }

sl_status_t sl_net_wifi_client_up(sl_net_interface_t /*interface*/, sl_net_profile_id_t profile_id) {
  vexu_check(instance != nullptr);
  sl_net_wifi_client_profile_t profile = {};
  sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
  if (status != SL_STATUS_OK) return status;
  status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
  if (status != SL_STATUS_OK) return status;
  wifi_net_tcpip_netif_up(instance);
  return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t /*interface*/) {
  vexu_check(instance != nullptr);
  wifi_net_tcpip_netif_down(instance);
  return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }

}  // extern "C"
