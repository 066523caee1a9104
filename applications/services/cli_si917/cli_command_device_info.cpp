// "device_info": the device-information pairs as aligned "key: value" lines.
#include "cli_si917/cli_si917.h"
#include "print/print.h"
#include "vexu_hal/vexu_hal_info.h"

namespace {

void print_pair(const char* key, const char* value, bool /*last*/, void* /*context*/) {
  printf_("%-30s: %s\r\n", key, value);
}

}  // namespace

extern "C" void cli_command_device_info(PipeSide* /*pipe*/, VexuString* /*args*/, void* /*context*/) {
  vexu_hal_info_get(print_pair, '_', NULL);
}
