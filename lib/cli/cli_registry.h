// The command registry: a thread-safe map from command names to their bodies
// and run settings.
//
// The system registry lives behind record "cli"; every shell looks commands
// up in the registry handed to it, and tools build registries of their own for
// their nested shells. Every access to the dictionary happens under the
// registry's recursive mutex, so commands may be added while shells look them
// up. Names are matched exactly (case-sensitive) and iterate in ascending
// byte order, which fixes the order of "help" and of completion candidates.
#pragma once

#include "cli/cli_command.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuMutex VexuMutex;
typedef struct VexuSemaphore VexuSemaphore;

// Stack of a command thread when the registration does not give one.
constexpr unsigned CLI_COMMAND_DEFAULT_STACK_SIZE = 4096u;

// One registered command. Lookups hand out copies, which stay usable after
// the registry's mutex is released.
typedef struct {
  void* context;
  CliCommandExecuteCallback execute_callback;
  CliCommandFlag flags;
  size_t stack_depth;            // bytes of the command thread's stack
  VexuSemaphore* run_semaphore;  // Exclusive commands: maximum 1, initially 1; else NULL
} CliRegistryCommand;

// Settings for commands loaded from outside the firmware image. Accepted by
// the shell and stored; only its presence changes the help text.
typedef struct {
  const char* search_directory;
  const char* fal_prefix;
  const char* appid;
} CliCommandExternalConfig;

typedef struct CliCommandDict CliCommandDict;

typedef struct {
  CliCommandDict* commands;
  VexuMutex* mutex;  // recursive; guards `commands`
} CliRegistry;

CliRegistry* cli_registry_alloc(void);
// No shell may use the registry any more.
void cli_registry_free(CliRegistry* registry);

// Stores the command under `name`, replacing any entry of that name.
// `registry`, `name` and `callback` must be non-NULL, the name must not
// contain a space, and UseShellThread cannot be combined with DontAttachStdio
// (a command on the shell thread always shares the shell's stdio); each
// violation crashes ("vexu_check failed").
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
// The same with a stack of CLI_COMMAND_DEFAULT_STACK_SIZE bytes.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

// Copies the entry named `command` into `result`; false when there is none.
bool cli_registry_get_command(CliRegistry* registry, VexuString* command, CliRegistryCommand* result);

// Take (without limit) and give the registry's mutex around an iteration of
// cli_registry_get_commands.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// The dictionary itself; iterate it only while the registry is locked.
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

VEXU_EXTERN_C_END

#ifdef __cplusplus
#include <map>
#include <string>
#include <string_view>

#include "vexu/core/memmgr.h"

// Command names, held in the firmware heap.
using CliCommandName = std::basic_string<char, std::char_traits<char>, VexuHeapAllocator<char>>;

// The dictionary: name -> entry, in ascending byte order of the names.
//   cli_registry_lock(registry);
//   for (const auto& [name, command] : *cli_registry_get_commands(registry)) { ... }
//   cli_registry_unlock(registry);
struct CliCommandDict : std::map<CliCommandName, CliRegistryCommand, std::less<>,
                                 VexuHeapAllocator<std::pair<const CliCommandName, CliRegistryCommand>>> {};
#endif
