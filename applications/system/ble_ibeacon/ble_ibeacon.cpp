// The "ble_ibeacon" shell command: the chip as an iBeacon named "iBeaconQZT"
// for a bench test. It boots the network processor itself, advertises a
// fixed iBeacon frame, reports every phone that connects with its signal
// strength, and advertises again after every disconnection, until the user
// leaves its nested shell.
#include "ble_ibeacon/ble_ibeacon.h"

#include <stdio.h>
#include <string.h>

#include "ble_tools/ble_tools.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_flags.h"

struct BLETiBeaconApp {
  BLETestState state;
  CliShell* shell;
  VexuThread* thread;
  rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
  uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t rsi_app_resp_device_state;
  int8_t rsi_app_resp_rssi;
  rsi_ble_event_conn_status_t rsi_app_connected_device;
  rsi_ble_event_disconnect_t rsi_app_disconnected_device;
  uint8_t str_remote_address[18];
  volatile bool exit;
};

// The running tool, for the network processor's callbacks; NULL once it
// stops, so that a late event finds nothing.
BLETiBeaconApp* ble_ibeacon_app_instance = nullptr;

namespace {

constexpr const char* kTag = "BLEiBeaconApp";
constexpr uint32_t kRetryPauseMs = 500;
constexpr char kName[] = "iBeaconQZT";

enum : uint32_t {
  BLEiBeaconEvtConnected = 1,
  BLEiBeaconEvtDisconnected = 2,
  BLEiBeaconEvtExit = 4,
  BLEiBeaconEvtAll = 7,
};

const sl_wifi_device_configuration_t config = ble_tool_demo_config(0x400);

// Flags (LE general discoverable), then Apple's iBeacon: proximity UUID
// FB0B57A2-8228-44CD-913A-94A122BA1206, major 0x1122, minor 0x3344,
// measured power 0x33.
uint8_t adv_data[30] = {0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28,
                        0x44, 0xCD, 0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33};
// Flags 0x06 and the complete local name, zeros up to 31 bytes.
uint8_t scan_response_data[31] = {0x02, 0x01, 0x06, 0x0B, 0x09, 'i', 'B', 'e', 'a', 'c', 'o', 'n', 'Q', 'Z', 'T'};

BLETiBeaconApp* instance() { return __atomic_load_n(&ble_ibeacon_app_instance, __ATOMIC_ACQUIRE); }

void flag(BLETiBeaconApp* app, uint32_t bits) { vexu_thread_flags_set(vexu_thread_get_id(app->thread), bits); }

// ---- callbacks, on the SDK's event thread: copy and flag only ----

void rsi_ble_simple_peripheral_on_conn_status_event(rsi_ble_event_conn_status_t* event) {
  BLETiBeaconApp* app = instance();
  if (app == nullptr) return;
  app->rsi_app_connected_device = *event;
  flag(app, BLEiBeaconEvtConnected);
}

void rsi_ble_simple_peripheral_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* event) {
  BLETiBeaconApp* app = instance();
  if (app == nullptr) return;
  app->rsi_app_connected_device.dev_addr_type = event->dev_addr_type;
  memcpy(app->rsi_app_connected_device.dev_addr, event->dev_addr, RSI_DEV_ADDR_LEN);
  app->rsi_app_connected_device.status = event->status;
  flag(app, BLEiBeaconEvtConnected);
}

void rsi_ble_simple_peripheral_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t) {
  BLETiBeaconApp* app = instance();
  if (app == nullptr) return;
  app->rsi_app_disconnected_device = *event;
  flag(app, BLEiBeaconEvtDisconnected);
}

// ---- the worker ----

void notify(BLETiBeaconApp* app, const char* text) { tool_notify(app->shell, "%s", text); }

// A failed step: its line, and false.
bool failed(BLETiBeaconApp* app, const char* format, int32_t status) {
  tool_notify(app->shell, format, (unsigned long)(uint32_t)status);
  return false;
}

bool set_up(BLETiBeaconApp* app) {
  sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
  if (status != SL_STATUS_OK) return failed(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", status);
  notify(app, "Wi-Fi coex mode initialization is successful");
  sl_wifi_firmware_version_t version = {};
  status = sl_wifi_get_firmware_version(&version);
  if (status != SL_STATUS_OK) {
    tool_notify(app->shell, "Firmware version Failed, Error Code : 0x%lX", (unsigned long)status);
  } else {
    ble_tool_notify_firmware_version(app->shell, &version);
  }
  rsi_ble_gap_register_callbacks(nullptr, rsi_ble_simple_peripheral_on_conn_status_event,
                                 rsi_ble_simple_peripheral_on_disconnect_event, nullptr, nullptr, nullptr,
                                 rsi_ble_simple_peripheral_on_enhance_conn_status_event, nullptr, nullptr, nullptr);
  int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
  if (result != 0) return failed(app, "Get local device address failed = %lx", result);
  uint8_t text[18];
  rsi_6byte_dev_address_to_ascii(text, app->rsi_app_resp_get_dev_addr);
  tool_notify(app->shell, "Local device address %s", text);
  result = rsi_bt_set_local_name(reinterpret_cast<uint8_t*>(const_cast<char*>(kName)));
  if (result != 0) return failed(app, "Failed to set local name, error code : %lx", result);
  result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
  if (result != 0) return failed(app, "Failed to get local name, error code : %lx", result);
  tool_notify(app->shell, "Local name set to: %s", app->rsi_app_resp_get_local_name.name);
  notify(app, "Start advertising ...");
  // A frame the stack refused is not reported as set.
  result = rsi_ble_set_advertise_data(adv_data, sizeof adv_data);
  if (result != 0) return failed(app, "Set Advertise Data Failed, error code : %lx", result);
  notify(app, "Set Advertise Data Success");
  result = rsi_ble_set_scan_response_data(scan_response_data, sizeof scan_response_data);
  if (result != 0) return failed(app, "Set Scan Response Data Failed, error code : %lx", result);
  notify(app, "Set Scan Response Data Success");
  result = rsi_ble_start_advertising();
  if (result != 0) return failed(app, "Failed to start advertising, error code : %lx", result);
  notify(app, "Start advertising ...");
  VEXU_LOG_D(kTag, "Worker Start");
  return true;
}

// Waits up to `ms` for the stop; true when the tool is stopping.
bool pause_unless_stopped(BLETiBeaconApp* app, uint32_t ms) {
  uint32_t flags = vexu_thread_flags_wait(BLEiBeaconEvtExit, VexuFlagWaitAny, ms);
  if ((flags & VexuFlagError) == 0 && (flags & BLEiBeaconEvtExit) != 0) app->exit = true;
  return app->exit;
}

// False (after its notification) when the phone's signal cannot be read:
// the tool cannot go on.
bool on_connected(BLETiBeaconApp* app) {
  rsi_6byte_dev_address_to_ascii(app->str_remote_address, app->rsi_app_connected_device.dev_addr);
  int32_t status = rsi_bt_get_rssi(app->rsi_app_connected_device.dev_addr, &app->rsi_app_resp_rssi);
  if (status != 0) return failed(app, "Failed to read RSSI, error code : %lx", status);
  tool_notify(app->shell, "Connected to address : %s RSSI : %d", app->str_remote_address, app->rsi_app_resp_rssi);
  return true;
}

// False (after its notification) when the device state cannot be read: the
// tool cannot go on.
bool on_disconnected(BLETiBeaconApp* app) {
  notify(app, "Disconnected");
  int32_t status = rsi_ble_get_device_state(&app->rsi_app_resp_device_state);
  if (status != 0) return failed(app, "Failed to get device state, error code : %lx", status);
  // Again until the stack takes it, with a pause between attempts, and not
  // past the tool's end.
  for (;;) {
    status = rsi_ble_start_advertising();
    if (status == 0) {
      notify(app, "Start advertising ...");
      return true;
    }
    tool_notify(app->shell, "Failed to start advertising, error code : %lx", (unsigned long)(uint32_t)status);
    if (pause_unless_stopped(app, kRetryPauseMs)) return true;
  }
}

// After a failure nothing more can happen: the processor is shut down and
// the worker only waits for the tool's end.
int32_t stop_after_failure(BLETiBeaconApp* app) {
  tool_notify(app->shell, TOOL_RED "BLE iBeacon stopped after a failure" TOOL_RESET);
  (void)sl_wifi_deinit();
  // (The stop may have come with the event that failed.)
  while (!app->exit && !pause_unless_stopped(app, VexuWaitForever)) {
  }
  VEXU_LOG_D(kTag, "Worker Stop");
  return 0;
}

int32_t ble_ibeacon_app_thread_callback(void* context) {
  auto* app = static_cast<BLETiBeaconApp*>(context);
  if (!set_up(app)) return stop_after_failure(app);
  while (!app->exit) {
    uint32_t flags = vexu_thread_flags_wait(BLEiBeaconEvtAll, VexuFlagWaitAny, VexuWaitForever);
    if ((flags & VexuFlagError) != 0) continue;
    if ((flags & BLEiBeaconEvtConnected) != 0 && !on_connected(app)) return stop_after_failure(app);
    if ((flags & BLEiBeaconEvtDisconnected) != 0 && !on_disconnected(app)) return stop_after_failure(app);
    if ((flags & BLEiBeaconEvtExit) != 0) break;
  }
  (void)sl_wifi_deinit();
  VEXU_LOG_D(kTag, "Worker Stop");
  return 0;
}

void ble_ibeacon_motd(void*) {
  puts("\r\n+-------------------------------+\r");
  puts("| Welcome to BLE iBeacon shell! |\r");
  puts("+-------------------------------+\r\n\r");
  puts("This application emulates an iBeacon beacon named \"iBeaconQZT\" with the ability to connect to it\r");
}

}  // namespace

extern "C" {

BLETiBeaconApp* ble_ibeacon_app_start(CliShell* shell) {
  BLETiBeaconApp* app = ble_tool_worker_app_start(kTag, shell, "BLEiBeaconAppWorker", ble_ibeacon_app_thread_callback,
                                                  &ble_ibeacon_app_instance);
  app->state = BLETestStateIdle;
  return app;
}

void ble_ibeacon_app_stop(BLETiBeaconApp* app) {
  ble_tool_worker_app_stop(kTag, app, BLEiBeaconEvtExit, &ble_ibeacon_app_instance);
}

void ble_ibeacon_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ble_tool_run(pipe, ble_ibeacon_motd, "ibeacon", ble_ibeacon_app_start, ble_ibeacon_app_stop);
}

}  // extern "C"
