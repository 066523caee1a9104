// What the four BLE tools share beyond the tool kit: the run of their
// command, the beginning of their start and stop, and the pieces below.
//
// Each of them boots the network processor with a configuration of its own,
// so it first takes the processor from both services (the Wi-Fi service's
// start is over, the BLE service has stopped advertising) and gives it back
// at its end (the Wi-Fi service boots it with its own configuration again,
// the BLE service sets up its stack and GATT database anew, and the main
// processor's next Enable advertises as before).
#pragma once

#include <stdint.h>

#include "tool_kit/tool_kit.h"
#include "vexu/core/base.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuString VexuString;

// The states of the test-mode tools (ble_test, ble_per_test), also the
// iBeacon tool's.
typedef enum : uint8_t {
  BLETestStateIdle = 0,
  BLETestStateTx = 1,
  BLETestStateRx = 2,
} BLETestState;

// The boot configuration of the test-mode tools (the PER tool's, with its
// coex mode and TCP/IP feature bits) and of the demonstration tools (the
// iBeacon tool's, with its configuration feature bits).
sl_wifi_device_configuration_t ble_tool_test_mode_config(uint32_t coex_mode, uint32_t tcp_ip_feature_bit_map);
sl_wifi_device_configuration_t ble_tool_demo_config(uint32_t config_feature_bit_map);

// What every tool's start and stop begin with, under the tool's log tag:
// the line "Starting" and the tool's state, zero-filled from the heap; the
// check that there is a state and the line "Stopping".
void* ble_tool_app_alloc(const char* tag, size_t size);
void ble_tool_app_stop_begin(const char* tag, const void* app);

// The demonstration tools' worker thread (priority Normal, 2048 bytes):
// start takes the processor over, makes the thread in `*thread`, publishes
// `app` in `*instance` for the callbacks and starts the thread; stop raises
// `exit_flag`, waits for the thread (which shuts the processor down),
// withdraws `*instance` and the callbacks, frees the thread and gives the
// processor back.
void ble_tool_worker_start(const char* name, VexuThreadCallback callback, void* app, void** instance,
                           VexuThread** thread);
void ble_tool_worker_stop(VexuThread* thread, uint32_t exit_flag, void** instance);

// The test-mode tools' commands get the tool's state as their context: NULL
// when the tool's start failed, and then `missing` is printed as a red line
// and NULL returned.
void* ble_tool_app_of(void* context, const char* missing);

// Registers empty GAP, GAP-extended and GATT callback tables, so that no
// event reaches a tool's callbacks once the tool is gone.
void ble_tool_clear_callbacks(void);

// The setting commands' guard: the state, then one integer min..max from
// `args` into `out`; on a refusal the red line (its line end inside the
// colour) and false.
bool ble_tool_guard(int state, int expected, VexuString* args, uint8_t min, uint8_t max, uint8_t* out);
// A setting command after its checks: `usage` on a line of its own when
// `accepted` is false; `accepted` as it is.
bool ble_tool_setting(bool accepted, const char* usage);
// A test-mode tool's setting command: the guard for the state Idle, then
// ble_tool_setting with `usage`.
bool ble_tool_idle_setting(BLETestState state, VexuString* args, uint8_t min, uint8_t max, const char* usage,
                           uint8_t* out);

// Usage texts both test-mode tools print after a refusal.
extern const char ble_tool_usage_channel[];
extern const char ble_tool_usage_phy_rate[];
extern const char ble_tool_usage_payload_type[];

// The eight payload patterns (name, value = row).
constexpr int BLE_TOOL_PAYLOAD_TYPES = 8;
extern const ToolOption ble_tool_payload_types[BLE_TOOL_PAYLOAD_TYPES];

// The "Firmware version is: ..." line as a notification on `shell`.
void ble_tool_notify_firmware_version(CliShell* shell, const sl_wifi_firmware_version_t* version);

// A phone's bytes as text for the shell: printable ASCII as it is, anything
// else as '.', never more than `length` bytes; `out` holds `length` + 1.
void ble_tool_printable(const uint8_t* data, size_t length, char* out);

VEXU_EXTERN_C_END

#ifdef __cplusplus
// The tool's state as ble_tool_app_alloc makes it, with its nested shell.
template <typename App>
App* ble_tool_app_new(const char* tag, CliShell* shell) {
  App* app = static_cast<App*>(ble_tool_app_alloc(tag, sizeof(App)));
  app->shell = shell;
  return app;
}

// A demonstration tool's start and stop: its state with its worker thread
// `name` on `worker`, published in `*instance`; the end of the worker and the
// state freed.
template <typename App>
App* ble_tool_worker_app_start(const char* tag, CliShell* shell, const char* name, VexuThreadCallback worker,
                               App** instance) {
  App* app = ble_tool_app_new<App>(tag, shell);
  ble_tool_worker_start(name, worker, app, reinterpret_cast<void**>(instance), &app->thread);
  return app;
}
template <typename App>
void ble_tool_worker_app_stop(const char* tag, App* app, uint32_t exit_flag, App** instance) {
  ble_tool_app_stop_begin(tag, app);
  app->exit = true;
  ble_tool_worker_stop(app->thread, exit_flag, reinterpret_cast<void**>(instance));
  vPortFree(app);
}

// The command of every BLE tool: its nested shell (banner `motd`, prompt
// `prompt`) starts, then the tool (`start` reports on the shell), then the
// tool's `count` commands join the shell with the tool's state as their
// context (the demonstration tools have none); once the user has left the
// shell the tool is stopped, unless its start failed and undid itself.
template <typename App>
void ble_tool_run(PipeSide* pipe, CliShellMotd motd, const char* prompt, App* (*start)(CliShell* shell),
                  void (*stop)(App* app), const ToolCommand* commands, size_t count, size_t stack_size) {
  ToolShell tool;
  tool_shell_open(&tool, pipe, motd, prompt);
  tool_shell_start(&tool);
  App* app = start(tool.shell);
  tool_shell_add_commands_ex(&tool, commands, count, app, stack_size);
  tool_shell_join(&tool);
  if (app != nullptr) stop(app);
  tool_shell_close(&tool);
}
template <typename App>
void ble_tool_run(PipeSide* pipe, CliShellMotd motd, const char* prompt, App* (*start)(CliShell* shell),
                  void (*stop)(App* app)) {
  ble_tool_run(pipe, motd, prompt, start, stop, nullptr, 0, 0);
}
template <typename App, size_t N>
void ble_tool_run(PipeSide* pipe, CliShellMotd motd, const char* prompt, App* (*start)(CliShell* shell),
                  void (*stop)(App* app), const ToolCommand (&commands)[N], size_t stack_size) {
  ble_tool_run(pipe, motd, prompt, start, stop, commands, N, stack_size);
}
#endif
