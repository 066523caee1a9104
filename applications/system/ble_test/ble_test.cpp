// The "ble_test" shell command: the BLE direct test mode from a nested shell.
// A transmit or receive test on one channel with a chosen PHY, payload length
// and pattern, and its end with the number of packets received. It boots the
// network processor with a configuration of its own.
#include "ble_test/ble_test.h"

#include <stdio.h>

#include "ble_tools/ble_tools.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "vexu/core/memmgr.h"

// Drives the BLE direct test mode: the start function boots the network processor and fills in
// default settings, and the shell commands change them and start or end a test. The app structure
// holds the settings and a state that permits one test at a time and blocks changes while it is
// not idle. Both kinds of test are ended by the same library call, which also yields the packet
// count reported for reception. The processor is taken over before the wireless start and given
// back in the stop function, which the failure paths also use.
struct BLETestApp {
  CliShell* shell;
  BLETestState state;
  sl_wifi_firmware_version_t fw_version;
  uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t local_dev_addr[18];
  uint8_t channel;
  uint8_t phy;
  uint8_t payload_len;
  uint8_t payload_type;
  bool exit;
};

namespace {

constexpr const char* kTag = "BLETestApp";
constexpr size_t kCommandStackSize = 4096;

typedef struct {
  const char* rate_name;
  uint8_t rate_value;
} BLETestPhy;

// These codes run 1 to 4 by row, so row 3 (500Kbps) sends 4. The PER tool's table has other codes
// for the last two rows, so the tables cannot be shared.
constexpr BLETestPhy ble_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};
const ToolOption* const ble_test_payload_type = ble_tool_payload_types;

const char kUsagePayloadLen[] = "Usage: payload_len <1..251>\r\n  Payload length";

// The PER tool's configuration with coex mode 12 and TCP/IP feature bits 0x80000004.
const sl_wifi_device_configuration_t config = ble_tool_test_mode_config(12, 0x80000004);

// The frequency of a channel in MHz: 2402 + 2 x channel.
int frequency(uint8_t channel) { return (channel + 1201) * 2; }

// The name of the PHY row whose code is `code`.
const char* phy_name(uint8_t code) {
  // Looks up by code and not by row, because the app stores only the code. The defaults and
  // command_phy_rate store only codes from this table, so the empty string is just a fallback.
  for (const BLETestPhy& row : ble_test_phy_rate) {
    if (row.rate_value == code) return row.rate_name;
  }
  return "";
}

// NULL when the start failed (it has said so): the commands have no test to
// drive.
BLETestApp* app_of(void* context) { return static_cast<BLETestApp*>(ble_tool_app_of(context, "BLE test not started")); }

void invalid_state() { printf("\033[31mInvalid state\033[0m"); }

void command_tx(PipeSide*, VexuString*, void* context) {
  BLETestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state != BLETestStateIdle) return invalid_state();
  // The state changes before the answer: a failed start is ended by "stop".
  app->state = BLETestStateTx;
  if (rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type) != 0) {
    printf("\033[31mFailed to start Tx test mode\033[0m");
    return;
  }
  // With the default settings this shows (16 + 1201) * 2 = 2434 MHz, 1Mbps and PRBS9. The payload
  // name is found by using the stored code as an index, which works because each code in the
  // shared table equals its position.
  printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s", frequency(app->channel),
         phy_name(app->phy), app->payload_len, ble_test_payload_type[app->payload_type].str_val);
}

void command_rx(PipeSide*, VexuString*, void* context) {
  BLETestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state != BLETestStateIdle) return invalid_state();
  // As in command_tx, the state is set before the library answers, so after a failed start "stop"
  // is needed before another test or setting is accepted.
  app->state = BLETestStateRx;
  if (rsi_ble_rx_test_mode(app->channel, app->phy, 0) != 0) {
    printf("\033[31mFailed to start Rx test mode\033[0m");
    return;
  }
  printf("Rx test mode started. Channel:%dMhz, Phy:%s", frequency(app->channel), phy_name(app->phy));
}

void command_stop(PipeSide*, VexuString*, void* context) {
  BLETestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state == BLETestStateIdle) return invalid_state();
  uint16_t count = 0;
  // Ends either kind of test. The state still tells which one it was, so it must not be reset
  // until the messages below have been chosen.
  if (rsi_ble_end_test_mode(&count) != 0) {
    printf("\033[31mFailed to stop test mode\033[0m");
  } else if (app->state == BLETestStateTx) {
    printf("Tx mode stopped");
  } else {
    printf("Rx mode stopped, number of packets: %d", count);
  }
  // Also done when the library reports an error, so the user can start again instead of being
  // stuck in a test state.
  app->state = BLETestStateIdle;
}

void command_channel(PipeSide*, VexuString* args, void* context) {
  BLETestApp* app = app_of(context);
  uint8_t n = 0;
  // The null check must stay first, because && then skips the read of app->state. `n` is copied
  // only when the whole check passed, so a refused value leaves the old channel in place.
  if (app != nullptr && ble_tool_idle_setting(app->state, args, 0, 39, ble_tool_usage_channel, &n)) app->channel = n;
}

void command_phy_rate(PipeSide*, VexuString* args, void* context) {
  BLETestApp* app = app_of(context);
  uint8_t row = 0;
  if (app != nullptr && ble_tool_idle_setting(app->state, args, 0, 3, ble_tool_usage_phy_rate, &row)) {
    // Stores the code and not the row, which is what the library call and phy_name both expect.
    app->phy = ble_test_phy_rate[row].rate_value;
  }
}

void command_payload_len(PipeSide*, VexuString* args, void* context) {
  BLETestApp* app = app_of(context);
  uint8_t n = 0;
  // The limit here is 251, not the 255 of the PER tool, which is why each tool has its own usage
  // text.
  if (app != nullptr && ble_tool_idle_setting(app->state, args, 1, 251, kUsagePayloadLen, &n)) app->payload_len = n;
}

void command_payload_type(PipeSide*, VexuString* args, void* context) {
  BLETestApp* app = app_of(context);
  uint8_t n = 0;
  // The number is stored without a table lookup, since row and code are equal for all 8 patterns.
  // The 0..7 limit also keeps command_tx inside the table when it prints the name.
  if (app != nullptr && ble_tool_idle_setting(app->state, args, 0, 7, ble_tool_usage_payload_type, &n))
    app->payload_type = n;
}

constexpr ToolCommand kCommands[] = {
    {"tx", command_tx},
    {"rx", command_rx},
    {"stop", command_stop},
    {"channel", command_channel},
    {"phy_rate", command_phy_rate},
    {"payload_len", command_payload_len},
    {"payload_type", command_payload_type},
};

void ble_test_motd(void*) {
  puts("\r\n+----------------------------+\r");
  puts("| Welcome to BLE Test shell! |\r");
  puts("+----------------------------+\r\n\r");
  puts("Tests the BLE GAP peripheral role.\r");
}

}  // namespace

extern "C" {

BLETestApp* ble_test_app_start(CliShell* shell) {
  auto* app = ble_tool_app_new<BLETestApp>(kTag, shell);
  app->state = BLETestStateIdle;
  // Defaults that let "tx" or "rx" run without any settings. `phy` is a code from
  // ble_test_phy_rate, here 1Mbps, and not a row number.
  app->channel = 16;
  app->phy = 1;
  app->payload_len = 32;
  app->payload_type = 0;
  tool_nwp_take_over();
  sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
  if (status != SL_STATUS_OK) {
    tool_notify(shell, "Wi-Fi Initialization Failed, Error Code : 0x%lX", (unsigned long)status);
    // The app is freed by this call, and the processor is given back even though its start failed,
    // which balances the take-over above.
    ble_test_app_stop(app);
    return nullptr;
  }
  tool_notify(shell, "Wi-Fi initialization is successful");
  status = sl_wifi_get_firmware_version(&app->fw_version);
  if (status != SL_STATUS_OK) {
    // Not fatal, unlike the failures before and after it: the version is only shown, and no
    // command needs it.
    tool_notify(shell, "Firmware version Failed, Error Code : 0x%lX", (unsigned long)status);
  } else {
    ble_tool_notify_firmware_version(shell, &app->fw_version);
  }
  int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
  if (result != 0) {
    tool_notify(shell, "Get local device address failed = %lx", (unsigned long)(uint32_t)result);
    ble_test_app_stop(app);
    return nullptr;
  }
  rsi_6byte_dev_address_to_ascii(app->local_dev_addr, app->rsi_app_resp_get_dev_addr);
  tool_notify(shell, "Local device address %s", app->local_dev_addr);
  return app;
}

void ble_test_app_stop(BLETestApp* app) {
  ble_tool_app_stop_begin(kTag, app);
  app->exit = true;
  vPortFree(app);
  (void)sl_wifi_deinit();
  // Comes last, so the services get the processor only after this tool has shut its own wireless
  // session down.
  tool_nwp_give_back();
}

void ble_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ble_tool_run(pipe, ble_test_motd, "ble_per", ble_test_app_start, ble_test_app_stop, kCommands, kCommandStackSize);
}

}  // extern "C"
