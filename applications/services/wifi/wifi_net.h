// The Wi-Fi data path: lwIP's one network interface "WL" (IPv6 only) over the
// station, and the split of received frames (IPv6 into lwIP, every other
// frame to the main processor on channel WifiData). Frames from the main
// processor go to the air unchanged.
//
// Threads: frames from the air arrive on the SDK's receive thread and are
// handled there (copied into lwIP's packet buffers, or into the data path's
// queue to WifiData, which "WifiDataTx" empties; neither waits); frames from the main processor are sent to the radio
// on the link's receive thread; interface changes run on lwIP's thread while "WifiSrv" waits. The SDK's network-manager
// hooks sl_net_wifi_client_* (join, then raise the interface; lower it, then leave) and sl_net_wifi_ap_* (no
// access-point mode: SL_STATUS_NOT_SUPPORTED) are defined here too.
#pragma once

#include <stddef.h>

#include "lwip/err.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "sl_wifi.h"
#include "vexu/core/base.h"
#include "wifi/wifi_internal.h"

VEXU_EXTERN_C_BEGIN

// Creates the interface with the station's MAC (once, from the driver start):
// a second call crashes ("vexu_check failed"). Every other function here
// needs it created first.
void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr);
// Raises the interface and waits (up to 5 s) for its IPv6 link-local address
// to pass duplicate detection. On "WifiSrv".
void wifi_net_tcpip_netif_up(Wifi* instance);
void wifi_net_tcpip_netif_down(Wifi* instance);
// Receive callback of channel WifiData (context: the Wifi*): one Ethernet
// frame to the air.
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);
// Runs `callback` on lwIP's thread and returns once it has run; `callback`
// ends with wifi_net_tcpip_unlock. "WifiSrv" only, one call at a time.
void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context);
void wifi_net_tcpip_unlock(Wifi* instance);

// The parts, for the SDK hook and lwIP.
err_t wifi_net_tcpip_netif_init_callback(struct netif* netif);
void wifi_net_tcpip_netif_status_callback(struct netif* netif);
err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p);
// A received IPv6 frame into lwIP / any other frame to the main processor.
void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length);
void wifi_net_intercom_input(const uint8_t* frame, uint16_t length);

// ---- Frames to the main processor (wifi_net_to_host.cpp) ----
// The queue holds this many bytes: each frame takes its length and 2 more.
// The line carries one WifiData frame each 0.91 ms; while "WifiDataTx" sends
// one, the queue holds the next: three whole WifiData frames (2.7 ms of the
// line) or two of the longest frames (2 + 1518 bytes each) keep it busy when
// the radio's frames come unevenly. A frame that finds no room is dropped
// and counted (to_host_dropped): the radio's receive thread never waits for
// the link, so nothing holds the rest of a longer burst.
constexpr unsigned WIFI_NET_TO_HOST_QUEUE_SIZE = 3072u;
// The longest frame queued (an Ethernet frame with a VLAN tag, without check
// sequence); a longer one is dropped.
constexpr unsigned WIFI_NET_TO_HOST_MAX_FRAME = 1518u;

typedef struct {
  uint32_t to_host_sent;     // frames from the air sent whole on WifiData
  uint32_t to_host_dropped;  // frames from the air the link could not carry (or not yet)
  uint32_t to_air_dropped;   // WifiData frames the radio refused (drop_count)
} WifiNetCounters;

// Makes the queue and starts "WifiDataTx" (once, with the interface).
void wifi_net_to_host_start(Wifi* wifi);
// Queues one frame without waiting; false (and counted) when it does not fit.
bool wifi_net_to_host_queue(const uint8_t* frame, uint16_t length);
// Counts a frame from the air that was not queued (the main processor cannot take it).
void wifi_net_to_host_drop(void);
// Nothing queued and nothing on its way.
bool wifi_net_to_host_idle(void);
WifiNetCounters wifi_net_get_counters(void);

VEXU_EXTERN_C_END
