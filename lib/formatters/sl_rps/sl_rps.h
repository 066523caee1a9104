// Text form of the network processor's firmware version, as shown by the
// device information and sent to the main processor.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

typedef struct {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
  uint8_t build;
  uint8_t security;
  uint8_t rom_id;
  uint8_t chip_id;
  uint8_t customer_id;
} SlRpsNwpVersion;

// Replaces the string's content with chip and ROM id in lower-case hex, then
// major.minor.security.patch.customer.build in decimal, e.g. "1b.2.13.4.0.0.3".
void sl_rps_format_nwp_version(VexuString* string, const SlRpsNwpVersion* data);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(SlRpsNwpVersion) == 8, "SlRpsNwpVersion is eight bytes");
#endif
