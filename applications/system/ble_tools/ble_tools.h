// What the four BLE tools share beyond the tool kit.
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
#include "vexu/core/thread.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuString VexuString;

// The states of the test-mode tools, also the iBeacon tool's.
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

// The demonstration tools' worker thread (priority Normal, 2048 bytes):
// start takes the processor over, makes the thread in `*thread`, publishes
// `app` in `*instance` for the callbacks and starts the thread; stop raises `exit_flag`, waits for the
// thread (which shuts the processor down), withdraws `*instance` and the
// callbacks, frees the thread and gives the processor back.
void ble_tool_worker_start(const char* name, VexuThreadCallback callback, void* app, void** instance,
                           VexuThread** thread);
void ble_tool_worker_stop(VexuThread* thread, uint32_t exit_flag, void** instance);

// Registers empty GAP, GAP-extended and GATT callback tables, so that no
// event reaches a tool's callbacks once the tool is gone.
void ble_tool_clear_callbacks(void);

// The setting commands' guard: the state, then one integer min..max from
// `args` into `out`; on a refusal the red line (its line end inside the
// colour) and false.
bool ble_tool_guard(int state, int expected, VexuString* args, uint8_t min, uint8_t max, uint8_t* out);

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
