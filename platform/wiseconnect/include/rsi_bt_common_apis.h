/*
 * The Bluetooth calls common to every BLE role: the device's own address and
 * name, and the address text helper. Same rules as rsi_ble_apis.h.
 */
#ifndef RSI_BT_COMMON_APIS_H
#define RSI_BT_COMMON_APIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_DEV_NAME_LEN 50

/* The device's public address (6 bytes, least significant first). */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);
/* Also the value of the GAP Device Name characteristic. At most 49 bytes. */
int32_t rsi_bt_set_local_name(uint8_t* local_name);
/* `hex_addr` as "XX:XX:XX:XX:XX:XX" (upper case, most significant byte
 * first) into `ascii_addr` (18 bytes with the NUL); returns `ascii_addr`. */
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii_addr, const uint8_t* hex_addr);

typedef struct {
  uint8_t name_len;
  uint8_t name[RSI_DEV_NAME_LEN]; /* NUL-terminated */
  uint8_t _reserved;
} rsi_bt_resp_get_local_name_t;

/* The name set last (the stack's default before any). */
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* bt_resp_get_local_name);
/* The signal strength of the connected phone at `dev_addr`, in dBm. */
int32_t rsi_bt_get_rssi(uint8_t* dev_addr, int8_t* resp);

#ifdef __cplusplus
}
#endif

#endif /* RSI_BT_COMMON_APIS_H */
