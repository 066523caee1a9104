// CliShell: one interactive command line on one end of a pipe.
//
// The shell's thread "CliShell" reads the bytes typed at the other end of the
// pipe, decodes keys, edits a line with history and completion, and runs the
// commands of a registry (then its built-ins "help", "?" and "exit"). A
// command runs synchronously: on a new thread named after it, with the pipe
// as its stdin and stdout, while the shell waits for it; or, when flagged
// UseShellThread, on the shell's own thread. Other threads print
// notifications above the input line through cli_shell_notification_print.
//
// Life cycle: cli_shell_alloc (stopped; prompt and free-on-exit may be set),
// cli_shell_start, then the shell runs until "exit", end-of-transmission
// (Ctrl+D) or a broken pipe (typed bytes still waiting are consumed first);
// cli_shell_join waits for that, cli_shell_free releases it.
//
// Shell output: lines end with "\r\n" and error lines are red.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_ansi.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;
typedef struct CliShell CliShell;

// Called once on the shell thread before the first prompt (the banner).
typedef void (*CliShellMotd)(void* context);

typedef enum : uint8_t {
  CliShellRegistryIdGlobal = 0,           // the registry given to cli_shell_alloc
  CliShellRegistryIdBuiltinCommands = 1,  // the shell's own: help, ?, exit
  CliShellRegistryIdMAX = 2,
} CliShellRegistryId;

// The key-handling components, in the order they are offered a key.
typedef enum : uint8_t {
  CliShellComponentCompletions = 0,
  CliShellComponentLine = 1,
  CliShellComponentMAX = 2,
} CliShellComponent;

// Handles a key for a component (`context` is the component's instance);
// true when the key was taken.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
  CliKeyCombo combo;
  CliShellKeyComboAction action;
} CliShellKeyComboRecord;

// A component's key table: every row whose combination equals the key is
// called in order until one takes it, then the fallback (may be NULL).
typedef struct {
  CliShellKeyComboAction fallback;
  size_t count;
  const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

// Longest formatted prompt ("<prompt>>: ") the shell accepts.
constexpr unsigned CLI_SHELL_PROMPT_MAX_LENGTH = 30u;

// `motd`, `pipe` and `registry` must be non-NULL ("vexu_check failed");
// `ext_config` may be NULL. Creates the thread; nothing runs yet.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// After cli_shell_join (or before cli_shell_start).
void cli_shell_free(CliShell* shell);
// The text is not copied. Only while the thread is stopped, and the formatted
// prompt must fit in CLI_SHELL_PROMPT_MAX_LENGTH characters.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// The shell frees its pipe end when its thread ends. Only while stopped.
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
// Waits until the shell thread has ended.
void cli_shell_join(CliShell* shell);

// From any thread but the shell's own: prints `string` above the input line,
// one tagged line per "\r\n"-separated segment, and blocks until it is
// printed. While the shell waits for a command to end it still prints them,
// between the command's output (so a command may wait for a thread that
// notifies). A shell that is not running, or ends before it gets to the
// request, drops it. More than 4 requests pending at once crash ("vexu_check
// failed"). The caller keeps ownership of `string`.
void cli_shell_notification_print(CliShell* shell, VexuString* string);

// For the line editor and the completions.
const char* cli_shell_get_prompt(CliShell* shell);
// Runs one command line: the name is the text before the first space, the
// arguments the text after it (untrimmed). Shell thread only.
void cli_shell_execute_command(CliShell* shell, VexuString* command);

VEXU_EXTERN_C_END
