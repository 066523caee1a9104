// What the test and calibration tools share, so that each tool holds only
// its own behaviour:
//
// - ToolShell: the nested shell a tool opens on its caller's pipe (a registry
//   of its own, a shell with the tool's banner and prompt). Its steps are
//   separate, because tools order them differently: some register their
//   commands before the shell exists, others start the shell first and
//   register the commands once their state is made.
// - option tables (name -> value) and their lookup, which prints the red
//   "unrecognized variant" / "expected string argument" line and the list of
//   the table's names;
// - the state check and the bounded integer read of the tools' set-up
//   commands, with their red lines;
// - the NWP firmware-version line;
// - notifications on a tool's nested shell;
// - taking the network processor over from the Wi-Fi service and giving it
//   back.
//
//   ToolShell tool;
//   tool_shell_open(&tool, pipe, my_motd, "my_tool");
//   tool_shell_start(&tool);
//   MyApp* app = my_app_start(&tool);        // may notify: the shell runs
//   tool_shell_add_commands(&tool, kMyCommands, app);
//   tool_shell_join(&tool);                  // until the user types "exit"
//   my_app_stop(app);
//   tool_shell_close(&tool);
//
// Commands of a nested shell print with printf (their stdout is the pipe);
// notifications are for the tool's other threads and its start and stop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "sl_wifi.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

#define TOOL_RED "\033[31m"
#define TOOL_RESET "\033[0m"

// ---- the nested shell ----

typedef struct {
  CliRegistry* registry;
  CliShell* shell;
} ToolShell;

// One command of a tool's table.
typedef struct {
  const char* name;
  CliCommandExecuteCallback callback;
} ToolCommand;

// Makes the registry and the shell on `pipe` with the banner `motd` and the
// prompt `prompt` (a literal); nothing runs yet.
void tool_shell_open(ToolShell* tool, PipeSide* pipe, CliShellMotd motd, const char* prompt);
// Adds `count` commands (flags Default, the given context and stack size;
// 0 is the registry's default) to the tool's registry; allowed at any time.
void tool_shell_add_commands_ex(ToolShell* tool, const ToolCommand* commands, size_t count, void* context,
                                size_t stack_size);
void tool_shell_start(ToolShell* tool);
// Waits until the user has left the nested shell.
void tool_shell_join(ToolShell* tool);
// Frees the shell and the registry (after the join).
void tool_shell_close(ToolShell* tool);

// Prints `text` above the input line of the tool's shell, tagged with its
// prompt; waits until it is printed (or the shell has ended). Not from a
// command of the same shell's own thread.
void tool_notify(CliShell* shell, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- option tables ----

typedef struct {
  const char* str_val;
  uint16_t int_val;
} ToolOption;

// Where the line end of a red error line goes: after the colour reset
// ("\033[31m...\033[0m\r\n") or inside the colour ("\033[31m...\r\n\033[0m").
typedef enum : uint8_t {
  ToolRedLineEndAfterReset = 0,
  ToolRedLineEndInside = 1,
} ToolRedStyle;

// Prints `text` as a red line in `style`.
void tool_print_red_line(ToolRedStyle style, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads the next word of `args` and looks it up by exact name among the
// `count` options. No word prints the red "expected string argument", an
// unknown one the red "unrecognized variant"; both then print
// "available variants:" and every name after two blanks, on one line.
bool tool_option_read(VexuString* args, const ToolOption* options, size_t count, ToolRedStyle style, uint16_t* value);

// ---- guards of the set-up commands ----

// False, printing the red "invalid state %d; expected to be in state %d", when
// `current` is not `expected`.
bool tool_check_state(int current, int expected, ToolRedStyle style);
// Reads one decimal integer off `args` (parsing stops at the first
// non-digit). None prints the red "expected numeric argument", a value
// outside min..max the red "argument out of bounds; expected >= %d, <= %d".
bool tool_read_bounded_int(VexuString* args, int32_t min, int32_t max, ToolRedStyle style, int32_t* value);

// ---- the network processor ----

// "Firmware version is: <chip id><ROM id>.<major>.<minor>.<security
// version>.<patch>.<customer id>.<build number>" into `out`.
void tool_format_firmware_version(VexuString* out, const sl_wifi_firmware_version_t* version);

// A tool that drives the network processor itself takes it over with this:
// waits until the Wi-Fi service has made its start attempt (record "wifi"),
// so that the tool never races that start.
void tool_nwp_take(void);
// tool_nwp_take for a tool that reboots the processor into a configuration of
// its own: the BLE service also stands back (stops advertising, refuses the
// main processor's requests) until tool_nwp_give_back.
void tool_nwp_take_over(void);
// Gives the processor back after tool_nwp_take_over: the Wi-Fi service boots
// it again with its own configuration and puts its callbacks back, then the
// BLE service sets up its stack and database anew, so the main processor's
// requests work again (any connection is gone).
void tool_nwp_give_back(void);
// Only the Wi-Fi service's callbacks put back (for a tool that replaced a
// callback but left the processor running).
void tool_nwp_restore_callbacks(void);
// Ends a take-over without restarting anything: the processor stays as the
// tool left it. `rebooted`: the tool rebooted or stopped it, so the Wi-Fi
// service learns that its link is gone (and gets its callbacks back).
void tool_nwp_release(bool rebooted);

VEXU_EXTERN_C_END

#ifdef __cplusplus
#include <atomic>

// A tool's state as the commands of its nested shell see it. The commands are
// registered with the slot before the shell starts, so they exist as soon as
// the shell does; the state is put in once the tool's start has succeeded
// (and taken out before it is freed).
struct ToolAppSlot {
  std::atomic<void*> app{nullptr};
};
// The state in the slot, or NULL after printing `missing` as a red line (the
// command then does nothing).
void* tool_app_slot_get(void* slot, const char* missing);

template <size_t N>
inline void tool_shell_add_commands(ToolShell* tool, const ToolCommand (&commands)[N], void* context,
                                    size_t stack_size = 0) {
  tool_shell_add_commands_ex(tool, commands, N, context, stack_size);
}
template <size_t N>
inline bool tool_option_read(VexuString* args, const ToolOption (&options)[N], ToolRedStyle style, uint16_t* value) {
  return tool_option_read(args, options, N, style, value);
}
#endif
