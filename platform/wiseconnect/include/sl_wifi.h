/*
 * Start and stop of the network processor. sl_wifi_init boots it with a
 * device configuration; until then every call of the SDK that needs it
 * returns SL_STATUS_NOT_INITIALIZED. A second sl_wifi_init reboots it into the
 * new configuration.
 */
#ifndef SL_WIFI_H
#define SL_WIFI_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { SL_WIFI_BAND_MODE_2_4GHZ = 1, SL_WIFI_BAND_MODE_5GHZ = 2, SL_WIFI_DUAL_BAND = 3 } sl_wifi_band_mode_t;
typedef enum {
  SL_WIFI_DEFAULT_REGION = 0,
  SL_WIFI_REGION_US = 1,
  SL_WIFI_REGION_EU = 2,
  SL_WIFI_REGION_JP = 3,
  SL_WIFI_REGION_WORLD_DOMAIN = 4
} sl_wifi_region_code_t;

typedef struct {
  uint8_t tx_ta_pool_size;
  uint8_t rx_ta_pool_size;
  uint8_t global_ta_pool_size;
} sl_si91x_ta_pool_t;

typedef struct {
  uint32_t oper_mode;
  uint32_t coex_mode;
  uint32_t feature_bit_map;
  uint32_t tcp_ip_feature_bit_map;
  uint32_t custom_feature_bit_map;
  uint32_t ext_custom_feature_bit_map;
  uint32_t bt_feature_bit_map;
  uint32_t ext_tcp_ip_feature_bit_map;
  uint32_t ble_feature_bit_map;
  uint32_t ble_ext_feature_bit_map;
  uint32_t config_feature_bit_map;
} sl_si91x_boot_configuration_t;

typedef struct {
  uint32_t boot_option;
  const uint8_t* mac_address;
  sl_wifi_band_mode_t band;
  sl_wifi_region_code_t region_code;
  sl_si91x_boot_configuration_t boot_config;
  sl_si91x_ta_pool_t ta_pool;
  uint8_t efuse_data_type;
  uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

typedef uint64_t sl_wifi_event_t;
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);

/* ---- Wi-Fi station ----
 * The station's calls: scans, joins, link information and raw Ethernet
 * frames. The network processor's own IP stack is not used: every data frame
 * it receives is handed to the host as it is (sl_si91x_host_process_data_frame,
 * on the SDK's event thread), and frames to send are given to it raw. */

typedef enum {
  SL_WIFI_CLIENT_INTERFACE = (1 << 0),
  SL_WIFI_AP_INTERFACE = (1 << 1),
  SL_WIFI_2_4GHZ_INTERFACE = (1 << 2),
  SL_WIFI_5GHZ_INTERFACE = (1 << 3),
  SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
  SL_WIFI_AP_2_4GHZ_INTERFACE = SL_WIFI_AP_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

typedef enum {
  SL_WIFI_OPEN = 0,
  SL_WIFI_WPA = 1,
  SL_WIFI_WPA2 = 2,
  SL_WIFI_WEP = 3,
  SL_WIFI_WPA_ENTERPRISE = 4,
  SL_WIFI_WPA2_ENTERPRISE = 5,
  SL_WIFI_WPA_WPA2_MIXED = 6,
  SL_WIFI_WPA3 = 7,
  SL_WIFI_WPA3_TRANSITION = 8,
  SL_WIFI_WPA3_ENTERPRISE = 9,
  SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
} sl_wifi_security_t;

typedef enum {
  SL_WIFI_DEFAULT_ENCRYPTION = 0,
  SL_WIFI_TKIP_ENCRYPTION = 1,
  SL_WIFI_CCMP_ENCRYPTION = 2
} sl_wifi_encryption_t;

typedef struct {
  uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
  uint8_t value[32];
  uint8_t length; /* characters in value */
} sl_wifi_ssid_t;

typedef struct {
  uint16_t channel; /* 0: any */
  uint16_t band;
  uint16_t bandwidth;
} sl_wifi_channel_t;

/* What a join asks for. The passphrase is the credential `credential_id`
 * (sl_net_set_credential). */
typedef struct {
  sl_wifi_ssid_t ssid;
  sl_wifi_channel_t channel;
  sl_mac_address_t bssid; /* all zero: any */
  uint32_t bss_type;
  sl_wifi_security_t security;
  sl_wifi_encryption_t encryption;
  uint32_t client_options;
  uint32_t credential_id;
} sl_wifi_client_configuration_t;

typedef struct {
  uint32_t max_retry_attempts; /* 0xFFFFFFFF: without limit */
  uint32_t scan_interval;      /* seconds between tries while the network is lost */
  uint32_t beacon_missed_count;
  uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

typedef enum {
  SL_WIFI_SCAN_TYPE_ACTIVE = 1,
  SL_WIFI_SCAN_TYPE_EXTENDED = 2,
  SL_WIFI_SCAN_TYPE_PASSIVE = 3
} sl_wifi_scan_type_t;

typedef struct {
  sl_wifi_scan_type_t type;
  uint32_t flags;
  uint32_t periodic_scan_interval;
  uint16_t channel_bitmap_2g4;
  uint32_t channel_bitmap_5g[8];
  uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

/* Active scan of every channel. */
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

/* One network of an extended scan. */
typedef struct {
  uint8_t rf_channel;
  uint8_t security_mode; /* sl_wifi_security_t */
  uint8_t rssi;          /* signal as a positive number: -dBm */
  uint8_t network_type;
  uint8_t ssid[34];
  uint8_t bssid[6];
} sl_wifi_extended_scan_result_t;

typedef struct {
  sl_wifi_extended_scan_result_t* scan_results;
  uint16_t array_length;   /* entries at scan_results */
  uint16_t* result_count;  /* set to the networks found, which may exceed array_length */
  uint8_t* channel_filter; /* each filter: NULL for none */
  uint8_t* security_mode_filter;
  uint8_t* rssi_filter;
  uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

/* Event codes; SL_WIFI_EVENT_FAIL_INDICATION set means the event reports a
 * failure and its data is the 32-bit status. */
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)(1u << 31))
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0x0)
#define SL_WIFI_JOIN_EVENT ((sl_wifi_event_t)0x20000)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x50004)
#define SL_WIFI_EVENT_GROUP_MASK ((sl_wifi_event_t)0xFFFF0000u & ~SL_WIFI_EVENT_FAIL_INDICATION)

typedef enum {
  SL_WIFI_SCAN_RESULT_EVENTS = 0,
  SL_WIFI_JOIN_EVENTS = 2,
  SL_WIFI_STATS_RESPONSE_EVENTS = 5,
} sl_wifi_event_group_t;

typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* context);

/* A module-state report (event SL_WIFI_STATS_MODULE_STATE_EVENT): state_code
 * 0x80 on association, 0x90 on disassociation with the cause in reason_code. */
typedef struct __attribute__((packed)) {
  uint32_t timestamp;
  uint8_t state_code;
  uint8_t reason_code;
  uint8_t channel;
  uint8_t rssi;
  uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

/* One network of an active scan, as its result event carries it. */
typedef struct __attribute__((packed)) {
  uint8_t rf_channel;
  uint8_t security_mode; /* sl_wifi_security_t */
  uint8_t rssi_val;      /* signal as a positive number: -dBm */
  uint8_t network_type;
  uint8_t ssid[34];
  uint8_t bssid[6];
  uint8_t reserved[2];
} sl_wifi_scan_info_t;

/* The data of SL_WIFI_SCAN_RESULT_EVENT after an active scan: `scan_count`
 * networks follow (data_length tells how many bytes there are). */
typedef struct __attribute__((packed)) {
  uint32_t scan_count;
  uint32_t reserved;
  sl_wifi_scan_info_t scan_info[];
} sl_wifi_scan_result_t;

/* The joined network. */
typedef struct __attribute__((packed)) {
  uint16_t wlan_state; /* 1 while joined */
  uint16_t channel_number;
  uint8_t ssid[34];
  uint8_t mac_address[6];
  uint8_t sec_type;
  uint8_t reserved;
  uint8_t bssid[6];
} sl_si91x_rsp_wireless_info_t;

typedef struct {
  uint8_t chip_id;
  uint8_t rom_id;
  uint8_t major;
  uint8_t minor;
  uint8_t security_version;
  uint8_t patch_num;
  uint8_t customer_id;
  uint16_t build_num;
} sl_wifi_firmware_version_t;

/* A buffer of the SDK's: a received frame is a 16-byte descriptor whose first
 * field is the frame's length (uint16, little-endian), then the frame. */
typedef struct sl_wifi_buffer_s sl_wifi_buffer_t;

/* The event handler the network manager passes to sl_wifi_init. */
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration);
/* Calls `function` on the SDK's event thread for every event of `group`. */
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* context);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);

/* Starts a scan (`optional_ssid` NULL: every network) and returns
 * SL_STATUS_IN_PROGRESS; the result follows as SL_WIFI_SCAN_RESULT_EVENT. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* extended_scan_parameters);
void sli_wifi_flush_scan_results_database(void);

/* Joins within `timeout_ms`; the network processor then keeps the station
 * joined on its own and reports each change as a module-state event. */
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

/* Hands one Ethernet frame (no check sequence) to the radio; 0 when taken. */
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);
/* The bytes of `buffer` from `offset`; `data_length` (may be NULL) gets the
 * number of bytes from there. */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);
/* Supplied by the application: every received data frame, on the SDK's
 * event thread. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* SL_WIFI_H */
