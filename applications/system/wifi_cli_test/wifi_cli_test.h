// The "wifi_cli_test" shell command: bench tests of the network processor
// without a nested shell. Each call runs one sub-command: wifi_init boots the
// processor in one of several operating modes, wifi_deinit stops it,
// wifi_scan scans and prints the networks found.
#pragma once

#include "sl_status.h"
#include "sl_wifi.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// Which optional arguments are present (bitmap) and their words.
typedef struct {
  uint32_t bitmap;
  uint32_t arg[10];
} console_args_t;

void wifi_cli_test_command(PipeSide* pipe, VexuString* args, void* context);
void wifi_cli_test_command_wifi_init(VexuString* args);
void wifi_cli_test_command_wifi_deinit(VexuString* args);
void wifi_cli_test_command_wifi_scan(VexuString* args);
void wifi_cli_test_command_print_usage(void);

sl_status_t wifi_init_command_handler(console_args_t* arguments);
sl_status_t wifi_deinit_command_handler(console_args_t* arguments);
sl_status_t wifi_scan_command_handler(console_args_t* arguments);
sl_status_t scan_callback_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
// Prints the networks of `results`; SSIDs are shown without control
// characters. NULL: SL_STATUS_NULL_POINTER without output.
sl_status_t show_scan_results(sl_wifi_scan_result_t* results);
// Copies a scan-result event's data into `out` (a buffer for the header and
// WIFI_CLI_TEST_SCAN_RESULTS_MAX networks): at most that many networks, and
// never more than `data_length` holds.
void wifi_cli_test_take_scan_result(sl_wifi_scan_result_t* out, const void* data, uint32_t data_length);
constexpr unsigned WIFI_CLI_TEST_SCAN_RESULTS_MAX = 16u;

VEXU_EXTERN_C_END
