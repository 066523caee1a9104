#include "formatters/sl_rps/sl_rps.h"

#include "vexu/core/check.h"

void sl_rps_format_nwp_version(VexuString* string, const SlRpsNwpVersion* data) {
  vexu_check(string != NULL);
  vexu_check(data != NULL);
  // The two ids run together without padding; the main processor reads the
  // text exactly as it is.
  vexu_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", unsigned{data->chip_id}, unsigned{data->rom_id},
                     unsigned{data->major}, unsigned{data->minor}, unsigned{data->security}, unsigned{data->patch},
                     unsigned{data->customer_id}, unsigned{data->build});
}
