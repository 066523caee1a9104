// Diagnostic commands every shell over the link offers: the log, threads,
// heap, uptime and echo. Each is a shell command body and prints to the
// calling thread's stdout (the shell's pipe).
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// "echo <text>": prints the text and a line end.
void cli_command_echo(PipeSide* pipe, VexuString* args, void* context);
// "uptime": "Uptime: DDd HHh MMm SSs", without a line end.
void cli_command_uptime(PipeSide* pipe, VexuString* args, void* context);
// "free": six lines of heap and pool figures.
void cli_command_free(PipeSide* pipe, VexuString* args, void* context);
// "free_blocks": one line per free heap block.
void cli_command_free_blocks(PipeSide* pipe, VexuString* args, void* context);
// "log [level]": streams the log into the shell until Ctrl+C, optionally at
// another level for the time being; "log ?" lists the levels.
void cli_command_log(PipeSide* pipe, VexuString* args, void* context);
// "top [interval_ms]": the thread table, refreshed every interval (1000 ms by
// default) until Ctrl+C; an interval of 0 prints it once.
void cli_command_top(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
