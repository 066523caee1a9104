// Stand-ins for launcher rows whose service, hook or command is not part of
// this build yet. Each does as little as it safely can: a hook returns, a
// command says in one line that it is not available. None of them produces a
// result the real one would.
#include <stdio.h>

#include "firmware_applications_si917/applications.h"
#include "vexu/core/log.h"

namespace {

void unavailable(const char* command) { printf("%s: not available in this build\r\n", command); }

}  // namespace

extern "C" {

#define PLACEHOLDER_HOOK(callback) \
  void placeholder_##callback(void) {}
#define PLACEHOLDER_COMMAND(callback, name) \
  void placeholder_##callback(PipeSide*, VexuString*, void*) { unavailable(name); }

PLACEHOLDER_COMMAND(ble_test_command, "ble_test")
PLACEHOLDER_COMMAND(ble_usart_echo_command, "ble_usart_echo")
PLACEHOLDER_COMMAND(ble_ibeacon_command, "ble_ibeacon")
PLACEHOLDER_COMMAND(ble_per_test_command, "ble_per_test")
PLACEHOLDER_COMMAND(nvm_test_command, "nvm_test")
PLACEHOLDER_COMMAND(crypto_test_command, "crypto_test")
PLACEHOLDER_COMMAND(wifi_calibration_command, "wifi_calibration")
PLACEHOLDER_COMMAND(wifi_cli_test_command, "wifi_cli_test")
PLACEHOLDER_COMMAND(wifi_rf_test_command, "wifi_rf_test")

}  // extern "C"
