// The "ble_test" shell command: the BLE direct test mode from a nested shell
// with the prompt "ble_per".
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct BLETestApp BLETestApp;

void ble_test_command(PipeSide* pipe, VexuString* args, void* context);
// Boots the network processor for the test and reports each step on `shell`;
// NULL (everything undone) when the start could not go on.
BLETestApp* ble_test_app_start(CliShell* shell);
// Frees the app and shuts the processor down (a running test is not ended
// first); the services get the processor back.
void ble_test_app_stop(BLETestApp* app);

VEXU_EXTERN_C_END
