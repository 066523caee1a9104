// "crash": stops the system on request, to check the crash report and
// whatever watches for it.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// Prints "No regrets." and crashes with "Crash CLI command invoked".
void crash_cli_command(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
