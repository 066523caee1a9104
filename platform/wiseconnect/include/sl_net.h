/*
 * The SDK's network manager: interfaces brought up and down by profile, with
 * credentials kept by id. It dispatches to hooks the application supplies
 * (sl_net_wifi_client_init/deinit/up/down and the access-point ones).
 */
#ifndef SL_NET_H
#define SL_NET_H

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SL_NET_WIFI_CLIENT_INTERFACE = (1 << 3),
  SL_NET_WIFI_AP_INTERFACE = (1 << 4),
} sl_net_interface_t;

typedef enum { SL_NET_PROFILE_ID_0 = 0, SL_NET_PROFILE_ID_1 = 1 } sl_net_profile_id_t;

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)

typedef enum { SL_NET_WIFI_PSK = 0, SL_NET_WIFI_PMK = 1, SL_NET_WIFI_WEP = 2 } sl_net_credential_type_t;

typedef struct {
  uint32_t mode; /* 0: no IP configuration on the network processor */
  uint32_t type;
  uint8_t reserved[32];
} sl_net_ip_configuration_t;

typedef struct {
  sl_wifi_client_configuration_t config;
  sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

/* Starts `interface` with `configuration` (for the Wi-Fi client a
 * sl_wifi_device_configuration_t): calls sl_net_wifi_client_init. */
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
/* sl_net_wifi_client_up with the profile. */
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_wifi_client_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_wifi_client_profile_t* profile);
/* Keeps `credential_length` bytes (at most 64) under `id`. */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length);

/* Hooks the application supplies. */
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif

#endif /* SL_NET_H */
