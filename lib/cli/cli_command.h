// What a shell command is: its flags and the signature of its body.
#pragma once

#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// Command flags (a bit set, one byte).
typedef enum : uint8_t {
  CliCommandFlagDefault = 0,
  CliCommandFlagParallelSafe = 1,
  CliCommandFlagInsomniaSafe = 2,
  CliCommandFlagDontAttachStdio = 4,  // the command thread is not given the pipe as stdio
  CliCommandFlagUseShellThread = 8,   // run on the shell's own thread
  CliCommandFlagExternal = 16,
  CliCommandFlagExclusive = 32,  // at most one run at a time
} CliCommandFlag;

// A command body: the shell's end of the pipe, the text after the command
// name (the command may consume it), and the registration's context.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
