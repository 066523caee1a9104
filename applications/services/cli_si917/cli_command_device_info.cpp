// "device_info": the device-information pairs as aligned "key: value" lines;
// "device_info counters": the data path's frame counters in the same form.
#include "cli_si917/cli_si917.h"
#include "print/print.h"
#include "vexu/core/vexu_string.h"
#include "vexu_hal/vexu_hal_info.h"
#include "wifi/wifi_net.h"

namespace {

void print_pair(const char* key, const char* value, bool /*last*/, void* /*context*/) {
  printf_("%-30s: %s\r\n", key, value);
}

void print_counter(const char* key, uint32_t value) { printf_("%-30s: %lu\r\n", key, (unsigned long)value); }

}  // namespace

extern "C" void cli_command_device_info(PipeSide* /*pipe*/, VexuString* args, void* /*context*/) {
  if (args != nullptr && vexu_string_cmp_str(args, "counters") == 0) {
    const WifiNetCounters counters = wifi_net_get_counters();
    print_counter("wifi_data_to_host_sent", counters.to_host_sent);
    print_counter("wifi_data_to_host_dropped", counters.to_host_dropped);
    print_counter("wifi_data_to_air_dropped", counters.to_air_dropped);
    return;
  }
  // stack: @property-out += print_pair
  vexu_hal_info_get(print_pair, '_', NULL);
}
