// The tools' shared kit: nested shell, notifications, option tables, guards,
// the firmware-version line and the hand-over of the network processor.
#include "tool_kit/tool_kit.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ble/ble.h"
#include "cli/cli_args.h"
#include "print/print.h"
#include "vexu/core/check.h"
#include "vexu/core/record.h"
#include "vexu/core/vexu_string.h"
#include "wifi/wifi.h"

namespace {

// Helpers that a tool's own command code calls around its work: they open and tear down a nested
// shell, parse and check arguments with red error lines, and hand the network processor back and
// forth. A ToolShell carries the registry and shell pointers from open to close, and the order is
// open, start, join, close, with commands added at any point before the close. Taking the
// processor opens the "wifi" record and holds it until one of the two release paths closes it, so
// each take needs one matching release.
constexpr const char* kWifiRecord = "wifi";

// Takes a va_list because both variadic fronts, print_red and tool_print_red_line, end here, and C
// varargs cannot be passed on as "..." again.
void print_red_v(ToolRedStyle style, const char* format, va_list args) {
  printf(TOOL_RED);
  vprintf_(format, args);
  printf(style == ToolRedLineEndInside ? "\r\n" TOOL_RESET : TOOL_RESET "\r\n");
}

void print_red(ToolRedStyle style, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_red(ToolRedStyle style, const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_red_v(style, format, args);
  va_end(args);
}

}  // namespace

extern "C" {

void tool_shell_open(ToolShell* tool, PipeSide* pipe, CliShellMotd motd, const char* prompt) {
  vexu_check(tool != NULL);
  // The registry comes first because the shell is built on it; tool_shell_close frees the two in
  // the reverse order.
  tool->registry = cli_registry_alloc();
  tool->shell = cli_shell_alloc(motd, NULL, pipe, tool->registry, NULL);
  cli_shell_set_prompt(tool->shell, prompt);
}

void tool_shell_add_commands_ex(ToolShell* tool, const ToolCommand* commands, size_t count, void* context,
                                size_t stack_size) {
  vexu_check(tool != NULL && tool->registry != NULL);
  for (size_t i = 0; i < count; ++i) {
    // Zero selects the plain call, which leaves the stack size to the registry, instead of asking
    // for a stack of zero bytes.
    if (stack_size == 0) {
      cli_registry_add_command(tool->registry, commands[i].name, CliCommandFlagDefault, commands[i].callback, context);
    } else {
      cli_registry_add_command_ex(tool->registry, commands[i].name, CliCommandFlagDefault, commands[i].callback,
                                  context, stack_size);
    }
  }
}

void tool_shell_start(ToolShell* tool) {
  vexu_check(tool != NULL);
  cli_shell_start(tool->shell);
}

void tool_shell_join(ToolShell* tool) {
  vexu_check(tool != NULL);
  cli_shell_join(tool->shell);
}

void tool_shell_close(ToolShell* tool) {
  vexu_check(tool != NULL);
  cli_shell_free(tool->shell);
  cli_registry_free(tool->registry);
  // With the pointers cleared, a late tool_shell_add_commands_ex stops at its check instead of
  // adding to a freed registry.
  tool->shell = NULL;
  tool->registry = NULL;
}

void tool_notify(CliShell* shell, const char* format, ...) {
  VexuString* text = vexu_string_alloc();
  va_list args;
  va_start(args, format);
  vexu_string_vprintf(text, format, args);
  va_end(args);
  cli_shell_notification_print(shell, text);
  vexu_string_free(text);
}

void tool_print_red_line(ToolRedStyle style, const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_red_v(style, format, args);
  va_end(args);
}

// Writes the value only on an exact match, so a caller's default survives a failure. With the
// Wi-Fi rate table the word "6" stores 139, while "6.0" matches no row and prints the list.
bool tool_option_read(VexuString* args, const ToolOption* options, size_t count, ToolRedStyle style, uint16_t* value) {
  vexu_check(args != NULL && options != NULL && value != NULL);
  VexuString* word = vexu_string_alloc();
  bool found = false;
  if (!args_read_string_and_trim(args, word)) {
    print_red(style, "expected string argument");
  } else {
    for (size_t i = 0; i < count && !found; ++i) {
      // A row without a name cannot be typed or compared, so it is skipped here and in the printed
      // list below.
      if (options[i].str_val != NULL && vexu_string_cmp_str(word, options[i].str_val) == 0) {
        *value = options[i].int_val;
        found = true;
      }
    }
    if (!found) print_red(style, "unrecognized variant");
  }
  vexu_string_free(word);
  if (found) return true;
  printf("available variants:");
  for (size_t i = 0; i < count; ++i) {
    if (options[i].str_val != NULL) printf("  %s", options[i].str_val);
  }
  printf("\r\n");
  return false;
}

bool tool_check_state(int current, int expected, ToolRedStyle style) {
  if (current == expected) return true;
  print_red(style, "invalid state %d; expected to be in state %d", current, expected);
  return false;
}

bool tool_read_bounded_int(VexuString* args, int32_t min, int32_t max, ToolRedStyle style, int32_t* value) {
  vexu_check(args != NULL && value != NULL);
  int read = 0;
  if (!args_read_int_and_trim(args, &read)) {
    print_red(style, "expected numeric argument");
    return false;
  }
  // Both bounds are inclusive: with 1 and 13, 13 is accepted and 14 refused. The caller's value is
  // written only after this test.
  if (read < min || read > max) {
    print_red(style, "argument out of bounds; expected >= %d, <= %d", (int)min, (int)max);
    return false;
  }
  *value = read;
  return true;
}

void tool_format_firmware_version(VexuString* out, const sl_wifi_firmware_version_t* version) {
  vexu_check(out != NULL && version != NULL);
  // Chip id and ROM id are hexadecimal with no separator or padding, so ids 0x1 and 0x2 print as
  // "12"; the other fields are decimal.
  vexu_string_printf(out, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version->chip_id, version->rom_id,
                     version->major, version->minor, version->security_version, version->patch_num,
                     version->customer_id, version->build_num);
}

// The record's content is not used here; what counts is that it stays open until
// tool_nwp_give_back or tool_nwp_release closes it.
void tool_nwp_take(void) { (void)vexu_record_open(kWifiRecord); }

void tool_nwp_take_over(void) {
  tool_nwp_take();
  ble_nwp_lend();
}

void tool_nwp_give_back(void) {
  wifi_nwp_returned(WifiNwpReturnRestart);
  ble_nwp_returned();
  // Closed last, so that the record is still held while both services take the processor back.
  vexu_record_close(kWifiRecord);
}

// Leaves the record open: a tool that called tool_nwp_take still has to end with a release.
void tool_nwp_restore_callbacks(void) { wifi_nwp_returned(WifiNwpReturnCallbacks); }

void tool_nwp_release(bool rebooted) {
  if (rebooted) wifi_nwp_returned(WifiNwpReturnLinkLost);
  vexu_record_close(kWifiRecord);
}

}  // extern "C"

void* tool_app_slot_get(void* slot, const char* missing) {
  vexu_check(slot != NULL);
  void* app = static_cast<ToolAppSlot*>(slot)->app.load();
  // The text goes through "%s", so a percent sign in it is printed and not read as a format.
  if (app == NULL) print_red(ToolRedLineEndAfterReset, "%s", missing);
  return app;
}
