// The "ble_per_test" shell command: a BLE packet-error-rate test from a
// nested shell with the prompt "ble_per".
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct BLEPerTestApp BLEPerTestApp;

void ble_per_test_command(PipeSide* pipe, VexuString* args, void* context);
// Boots the network processor for the test and reports each step on `shell`;
// NULL (everything undone) when a step failed.
BLEPerTestApp* ble_per_test_app_start(CliShell* shell);
// Ends the status thread, frees the app and shuts the processor down (a
// running test is not stopped first); the services get the processor back.
void ble_per_test_app_stop(BLEPerTestApp* app);

VEXU_EXTERN_C_END
