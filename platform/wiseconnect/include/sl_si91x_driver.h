/* The network processor's common flash and radio settings, reached through
 * its commands. */
#ifndef SL_SI91X_DRIVER_H
#define SL_SI91X_DRIVER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `length` bytes at `address`; requests longer than 1400 bytes travel in
 * pieces of 1400. */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);

/* With `flash_sector_erase_enable` 0, writes `write_data_length` bytes (NOR: the
 * cells keep only the bits both hold) in pieces of 1400; a length of 0 is
 * refused. With 1, erases the 4 KiB sectors covering the range (`write_data`
 * unused), one 4096-byte request at a time. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable);

/* The regulatory region of the radio (operation mode, band, region code as
 * in the device configuration). */
sl_status_t sl_si91x_set_device_region(uint32_t operation_mode, uint32_t band, uint32_t region_code);
/* Switches the Wi-Fi radio off (BLE keeps running); a join is dropped. */
sl_status_t sl_si91x_disable_radio(void);

/* A part of the device that takes some of the network processor's events
 * (`event`, with `data_length` bytes at `data`) before the Wi-Fi event handler
 * does: returns true when the event was its own. Called on the SDK's event
 * thread; `data` is valid only during the call. */
typedef bool (*sl_si91x_event_route_t)(uint32_t event, const uint8_t* data, uint32_t data_length);
/* Adds `route` (once; a second add of the same route does nothing).
 * SL_STATUS_NULL_POINTER without one; SL_STATUS_FAIL when four are taken. */
sl_status_t sl_si91x_add_event_route(sl_si91x_event_route_t route);

#ifdef __cplusplus
}
#endif

#endif /* SL_SI91X_DRIVER_H */
