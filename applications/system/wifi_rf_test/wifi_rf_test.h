// The "wifi_rf_test" shell command: radio tests in a shielded environment. A
// nested shell boots the network processor in its transmit-test mode and
// offers commands to start and stop a test transmission with a chosen mode,
// channel, power and rate, and a receive test that prints the packet
// statistics the processor reports (on the thread "WifiRfTestShowStatus").
#pragma once

#include <atomic>

#include "cli/shell/cli_shell.h"
#include "sl_si91x_radio_test.h"
#include "vexu/core/base.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

typedef enum : uint8_t {
  WifiTestStateIdle = 0,
  WifiTestStateReceive = 1,
  WifiTestStateTransmit = 2,
} WifiTestState;

typedef struct {
  CliShell* shell;
  VexuMutex* lock;          // guards the fields below that the SDK's event thread shares
  VexuMessageQueue* texts;  // VexuString* notifications from the event thread to the status thread
  WifiTestState state;
  float pass_avg;  // running sums of the per-report shares
  float fail_avg;
  uint32_t stats_count;  // reports counted in the current receive test (up to max + 1)
  uint16_t max_receive_stats_count;
  VexuString* final_text;  // the last report's text with the averages, kept out of `texts`
  uint32_t texts_dropped;  // report texts the full queue did not take
  uint32_t total_crc_pass;
  uint32_t total_crc_fail;
  sl_status_t callback_status;  // 5 until the first report, 0 after each, or a failed report's status
  std::atomic<bool> exit;       // asks the status thread to end
  VexuThread* thread;           // the status thread of the last receive test
  sl_si91x_request_tx_test_info_t tx_test_info;
} WifiRfTestApp;

void wifi_rf_test_command(PipeSide* pipe, VexuString* args, void* context);
void wifi_rf_test_motd(void* context);
WifiRfTestApp* wifi_rf_test_app_start(CliShell* shell);
// The tool's state in Idle with the default parameters, its notifications
// going to `shell` (the first step of the start).
WifiRfTestApp* wifi_rf_test_app_alloc(CliShell* shell);
void wifi_rf_test_app_free(WifiRfTestApp* app);
void wifi_rf_test_app_stop(WifiRfTestApp* app);
sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
int32_t wifi_rf_test_app_thread_callback(void* context);

VEXU_EXTERN_C_END
