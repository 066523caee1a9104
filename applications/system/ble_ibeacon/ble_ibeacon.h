// The "ble_ibeacon" shell command: an iBeacon named "iBeaconQZT" for a bench test, from a nested shell
// with the prompt "ibeacon".
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct BLETiBeaconApp BLETiBeaconApp;

void ble_ibeacon_command(PipeSide* pipe, VexuString* args, void* context);
// Starts the worker, which boots the network processor and reports each step
// on `shell`.
BLETiBeaconApp* ble_ibeacon_app_start(CliShell* shell);
// Ends the worker (which shuts the processor down), frees the app; the
// services get the processor back.
void ble_ibeacon_app_stop(BLETiBeaconApp* app);

VEXU_EXTERN_C_END
