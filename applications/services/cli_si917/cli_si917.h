// The system's command line: the start-up hook that fills the system command
// registry and publishes it as record "cli", the banner of every shell opened
// over the link, and the commands specific to this device.
#pragma once

#include "cli/cli_registry.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// Start-up hook: creates the system registry, registers every built-in
// command in it and publishes it as record "cli". The registry lives as long
// as the system.
void cli_on_system_start(void);

// Registers "device_info", then every row of the launcher's command table, in
// table order.
void cli_commands_init(CliRegistry* registry);

// The banner of shells over the link and the firmware's version line (the
// context is not read).
void cli_main_motd(void* context);

// "device_info": the device-information pairs, one "key: value" line each.
void cli_command_device_info(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
