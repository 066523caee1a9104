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

#ifdef __cplusplus
}
#endif

#endif /* SL_WIFI_H */
