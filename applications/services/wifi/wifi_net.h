// The Wi-Fi data path: lwIP's one network interface "WL" (IPv6 only) over the
// station, and the split of received frames (IPv6 into lwIP, every other
// frame to the main processor on channel WifiData). Frames from the main
// processor go to the air unchanged.
#pragma once

#include <stddef.h>

#include "sl_wifi.h"
#include "vexu/core/base.h"
#include "wifi/wifi.h"

VEXU_EXTERN_C_BEGIN

typedef void (*wifi_net_tcpip_fn)(void* context);

// Creates the interface with the station's MAC (once, from the driver start).
void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr);
// Raises the interface and waits (up to 5 s) for its IPv6 link-local address.
void wifi_net_tcpip_netif_up(Wifi* instance);
void wifi_net_tcpip_netif_down(Wifi* instance);
// Receive callback of channel WifiData (context: the Wifi*).
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);

VEXU_EXTERN_C_END
