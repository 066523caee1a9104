/*
 * The BLE radio's own device address, as the network processor stores it
 * (least significant byte first).
 */
#ifndef RSI_BT_DEVICE_ADDRESS_H
#define RSI_BT_DEVICE_ADDRESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the 6 bytes at `resp`; 0 on success. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

#ifdef __cplusplus
}
#endif

#endif /* RSI_BT_DEVICE_ADDRESS_H */
