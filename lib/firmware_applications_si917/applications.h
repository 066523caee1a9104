// Row types of the launcher's generated tables and the tables themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli_command.h"
#include "vexu/core/base.h"
#include "vexu/core/thread.h"

VEXU_EXTERN_C_BEGIN

// A service thread: started once, never ends.
typedef struct {
  const VexuThreadCallback app;
  const char* name;
  const char* appid;
  const size_t stack_size;
  const VexuThreadPriority priority;
} DravikInternalApplication;

// A start-up hook: runs once on a "Hook thread" of its own.
typedef struct {
  void (*callback)(void);
  const size_t stack_size;
} DravikInternalOnStartHook;

// A built-in shell command.
typedef struct {
  const CliCommandExecuteCallback callback;
  const char* name;
  const size_t stack_size;
  const CliCommandFlag flags;
} DravikInternalCommandApplication;

extern const DravikInternalApplication DRAVIK_SERVICES[];
extern const size_t DRAVIK_SERVICES_COUNT;
extern const DravikInternalOnStartHook DRAVIK_ON_SYSTEM_START[];
extern const size_t DRAVIK_ON_SYSTEM_START_COUNT;
extern const DravikInternalCommandApplication DRAVIK_CLI_COMMANDS[];
extern const size_t DRAVIK_CLI_COMMANDS_COUNT;

VEXU_EXTERN_C_END
