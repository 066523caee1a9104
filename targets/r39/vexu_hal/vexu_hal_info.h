// Device information: the firmware's version record, the network processor's
// (NWP) firmware version and MAC addresses, and the security settings of the
// chip's boot record, as an ordered list of 26 key/value text pairs.
//
// The shell's `device_info` prints the list, the SlInfo sender sends it to the
// main processor. Gathering the NWP part waits for record "wifi", so the list
// is available once the Wi-Fi service has attempted the NWP start-up.
#pragma once

#include "toolbox_r39/property.h"
#include "vexu/core/base.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

// What the NWP reported; each text is "unknown" until obtained.
typedef struct {
  VexuString* firmware_version;
  VexuString* mac_ble;
  VexuString* mac_wifi;
} VexuHalInfoNwp;

// The fields of the chip's boot record that the list shows, as read from the
// memory-mapped flash at MBR_FLASH_ADDR (one-bit flags are 0 or 1, the
// encryption modes 0..3).
typedef struct {
  uint8_t ta_secure_boot_enable;
  uint8_t ta_anti_roll_back;
  uint8_t ta_digital_signature_validation;
  uint8_t m4_anti_roll_back;
  uint8_t m4_digital_signature_validation;
  uint8_t ta_encrypt_firmware;
  uint8_t m4_secure_boot_enable;
  uint8_t m4_encrypt_firmware;
  uint8_t disable_ta_jtag;
  uint8_t disable_m4_jtag;
  uint8_t disable_m4_access_frm_tass_sec;
  uint8_t m4_fw_encryption_mode;
  uint8_t mbr_variant;
} VexuHalInfo917Mbr;

// Emits the 26 pairs, in order, through `out` (the key's words joined by `sep`;
// both callers pass '_'); only the final pair has `last` set. Runs on the
// caller's thread and may block until record "wifi" exists. Emits nothing when
// there is no version record.
void vexu_hal_info_get(PropertyValueCallback out, char sep, void* context);

// A record with all three texts "unknown".
VexuHalInfoNwp* vexu_hal_info_nwp_alloc(void);
void vexu_hal_info_nwp_free(VexuHalInfoNwp* instance);
// Fills the record from the NWP; waits for record "wifi" first.
void vexu_hal_info_get_nwp(VexuHalInfoNwp* instance);
// One value each from the NWP into its string; false (the string untouched)
// when the NWP does not answer.
bool vexu_hal_info_get_nwp_version(VexuString* version_str);
bool vexu_hal_info_get_nwp_ble_mac(VexuString* ble_mac_str);
bool vexu_hal_info_get_nwp_wifi_mac(VexuString* wifi_mac_str);

// Major and minor version of the device-information interface: 0 and 0.
void vexu_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
// "none" (0), "ctr" (1), "xts" (2), "unknown" (anything else).
const char* vexu_hal_info_get_encryption_mode(uint8_t encryption_mode);

VEXU_EXTERN_C_END
