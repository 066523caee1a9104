/*
 * Holds the constant settings record for client mode with Wi-Fi and BLE together on the 2.4 GHz
 * band.
 */
#include "config/wifi_config.h"

// C linkage matches the header, so C code can refer to it too. The initializers must keep the
// order in which the structure declares its members.
extern "C" const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = NULL,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = 0,   // client
            .coex_mode = 13,  // Wi-Fi with BLE
            .feature_bit_map = 0x37,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000400,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xE81E1A50,
            .ble_ext_feature_bit_map = 0x00004A02,
            .config_feature_bit_map = 1,
        },
    .ta_pool = {1, 1, 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};
