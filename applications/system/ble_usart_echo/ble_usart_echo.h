// The "ble_usart_echo" shell command: a BLE serial echo for a bench test, from a nested
// shell with the prompt "ble_usart".
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct BLEUsartEchoApp BLEUsartEchoApp;

void ble_usart_echo_command(PipeSide* pipe, VexuString* args, void* context);
// Starts the worker, which boots the network processor and reports each step
// on `shell`.
BLEUsartEchoApp* ble_usart_echo_app_start(CliShell* shell);
// Ends the worker (which shuts the processor down), frees the app; the
// services get the processor back.
void ble_usart_echo_app_stop(BLEUsartEchoApp* app);

VEXU_EXTERN_C_END
