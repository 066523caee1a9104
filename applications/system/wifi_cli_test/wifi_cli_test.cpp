// The "wifi_cli_test" tool. It drives the network processor directly, beside
// the Wi-Fi service: each sub-command first waits for the service's own start
// (record "wifi"), and afterwards hands the service its callbacks back and
// tells it when its link went with a reboot.
#include "wifi_cli_test/wifi_cli_test.h"

#include <stdio.h>
#include <string.h>

#include "cli/cli_args.h"
#include "tool_kit/tool_kit.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"
#include "wifi/wifi.h"

namespace {

constexpr uint32_t kDefaultMode = 2;
constexpr uint32_t kScanTimeoutMs = 10000;
constexpr uint32_t kMaxResults = WIFI_CLI_TEST_SCAN_RESULTS_MAX;
constexpr size_t kEntrySize = sizeof(sl_wifi_scan_info_t);
constexpr size_t kHeaderSize = offsetof(sl_wifi_scan_result_t, scan_info);
constexpr size_t kResultBufferSize = kHeaderSize + kMaxResults * kEntrySize;
static_assert(kEntrySize == 46 && kHeaderSize == 8 && kResultBufferSize == 744);

constexpr const char* kModeNames =
    "\"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", \"transmit_test-6\"";

constexpr sl_wifi_device_configuration_t configuration(sl_wifi_region_code_t region, uint32_t oper_mode,
                                                       uint32_t feature, uint32_t tcp_ip, uint32_t ext_custom,
                                                       uint32_t bt, uint32_t ext_tcp_ip, uint32_t config) {
  return {0x31,
          nullptr,
          SL_WIFI_BAND_MODE_2_4GHZ,
          region,
          {oper_mode, 0, feature, tcp_ip, 0x80000000, ext_custom, bt, ext_tcp_ip, 0, 0, config},
          {0, 0, 0},
          0,
          0};
}

struct Mode {
  uint32_t mode;
  sl_wifi_device_configuration_t config;
  const char* started;
};
constexpr Mode kModes[] = {
    {0, configuration(SL_WIFI_REGION_US, 0, 0x81, 0x80020D0C, 0x28480000, 0, 0x8000A100, 0x04000001),
     "Started client mode"},
    {1, configuration(SL_WIFI_REGION_US, 6, 1, 0x10, 0x80000, 0, 0, 0), "Started AP mode"},
    {2, configuration(SL_WIFI_REGION_US, 9, 4, 0x80000814, 0x20480000, 0, 0x80000000, 1), "Started STA + AP mode"},
    {3, configuration(SL_WIFI_REGION_US, 2, 5, 0x80000804, 0x28480000, 0, 0xA100, 0), "Started enterprise client mode"},
    {6, configuration(SL_WIFI_REGION_WORLD_DOMAIN, 8, 0x81, 0x80000004, 0x20000000, 0x40000000, 0x80000000, 1),
     "Started Transmit Test mode"},
};

// The scan in progress. The SDK's event thread writes the result only into
// the buffer of the scan that is still waiting for it: a late result (after
// the time-out) finds no buffer and is dropped.
struct ScanCapture {
  VexuMutex* lock = nullptr;
  VexuSemaphore* done = nullptr;
  sl_wifi_scan_result_t* active = nullptr;
};
ScanCapture g_capture;
uint32_t callback_status = 0;
bool scan_results_complete = false;

void capture_init() {
  if (g_capture.lock != nullptr) return;
  g_capture.lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  g_capture.done = vexu_semaphore_alloc(1, 0);
}

// Sets (or clears, with NULL) the buffer a result may be written to.
void capture_set(sl_wifi_scan_result_t* buffer) {
  vexu_check(vexu_mutex_acquire(g_capture.lock, VexuWaitForever) == VexuStatusOk);
  g_capture.active = buffer;
  vexu_check(vexu_mutex_release(g_capture.lock) == VexuStatusOk);
}

// An SSID as text: at most 32 bytes, and nothing a terminal would act on.
void printable_ssid(const uint8_t* ssid, char (&out)[33]) {
  size_t i = 0;
  for (; i < 32 && ssid[i] != 0; ++i) out[i] = (ssid[i] >= 0x20 && ssid[i] < 0x7F) ? static_cast<char>(ssid[i]) : '.';
  out[i] = '\0';
}

// `reboots`: the sub-command boots or stops the processor when it succeeds.
sl_status_t take_over(sl_status_t (*handler)(console_args_t*), console_args_t* arguments, bool reboots) {
  tool_nwp_take();
  // Between the service's requests: never while its own scan runs.
  wifi_nwp_lend();
  // stack: calls wifi_init_command_handler, wifi_deinit_command_handler, wifi_scan_command_handler
  sl_status_t status = handler(arguments);
  // A boot or stop that was refused (or never tried) left the service's link
  // as it was.
  const bool rebooted = reboots && status == SL_STATUS_OK;
  if (!rebooted) tool_nwp_restore_callbacks();
  tool_nwp_release(rebooted);
  return status;
}

}  // namespace

extern "C" {

void wifi_cli_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)context;
  VexuString* word = vexu_string_alloc();
  if (!args_read_string_and_trim(args, word)) {
    wifi_cli_test_command_print_usage();
  } else if (vexu_string_cmp_str(word, "wifi_init") == 0) {
    wifi_cli_test_command_wifi_init(args);
  } else if (vexu_string_cmp_str(word, "wifi_deinit") == 0) {
    wifi_cli_test_command_wifi_deinit(args);
  } else if (vexu_string_cmp_str(word, "wifi_scan") == 0) {
    wifi_cli_test_command_wifi_scan(args);
  } else {
    wifi_cli_test_command_print_usage();
  }
  vexu_string_free(word);
}

void wifi_cli_test_command_print_usage(void) {
  printf("Usage:\r\n");
  printf("wifi_cli_test <cmd> <args>\r\n");
  printf("Cmd list:\r\n");
  printf("\twifi_init Init Wi-Fi interface %s\r\n", kModeNames);
  printf("\twifi_deinit Deinit Wi-Fi interface\r\n");
  printf("\twifi_scan Start Wi-Fi scanning\r\n");
}

void wifi_cli_test_command_wifi_init(VexuString* args) {
  console_args_t arguments = {};
  arguments.bitmap = 0x7F;
  arguments.arg[0] = kDefaultMode;
  if (!vexu_string_empty(args)) {
    uint32_t mode = 0;
    if (strint_to_uint32(vexu_string_get_cstr(args), nullptr, &mode, 10) != StrintParseNoError) {
      // A mistyped mode boots nothing: a reboot the user did not ask for
      // would drop the device's connection.
      cli_print_usage("wifi_cli_test wifi_init", kModeNames, vexu_string_get_cstr(args));
      return;
    }
    arguments.arg[0] = mode;
  }
  sl_status_t status = take_over(wifi_init_command_handler, &arguments, true);
  if (status != SL_STATUS_OK) printf("Failed to start Wi-Fi interface: 0x%lx", (unsigned long)status);
}

void wifi_cli_test_command_wifi_deinit(VexuString* args) {
  (void)args;
  console_args_t arguments = {};
  sl_status_t status = take_over(wifi_deinit_command_handler, &arguments, true);
  if (status != SL_STATUS_OK) printf("Failed to stop Wi-Fi interface: 0x%lx", (unsigned long)status);
}

void wifi_cli_test_command_wifi_scan(VexuString* args) {
  if (!vexu_string_empty(args)) printf("wifi_cli_test wifi_scan not used arg\r\n");
  console_args_t arguments = {};
  sl_status_t status = take_over(wifi_scan_command_handler, &arguments, false);
  if (status != SL_STATUS_OK) printf("Failed to scan Wi-Fi: 0x%lx", (unsigned long)status);
}

sl_status_t wifi_init_command_handler(console_args_t* arguments) {
  vexu_check(arguments != NULL);
  const uint32_t mode = (arguments->bitmap & 1) ? arguments->arg[0] : kDefaultMode;
  for (const Mode& m : kModes) {
    if (m.mode != mode) continue;
    sl_status_t status = sl_wifi_init(&m.config, NULL, sl_wifi_default_event_handler);
    if (status == SL_STATUS_OK) printf("%s", m.started);
    return status;
  }
  printf("Selected Wi-Fi mode is not supported. Try 'help'\r\n");
  return 0xB36;
}

sl_status_t wifi_deinit_command_handler(console_args_t* arguments) {
  (void)arguments;
  return sl_wifi_deinit();
}

sl_status_t wifi_scan_command_handler(console_args_t* arguments) {
  (void)arguments;
  capture_init();
  callback_status = 0;
  scan_results_complete = false;
  while (vexu_semaphore_acquire(g_capture.done, 0) == VexuStatusOk) {
  }
  sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
  auto* buffer = static_cast<sl_wifi_scan_result_t*>(pvPortMalloc(kResultBufferSize));
  memset(buffer, 0, kResultBufferSize);
  capture_set(buffer);
  sl_status_t status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback_handler, nullptr);
  if (status == SL_STATUS_OK) status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &configuration);
  if (status == SL_STATUS_IN_PROGRESS) {
    printf("Scanning...\r\n");
    vexu_thread_stdout_flush();
    if (vexu_semaphore_acquire(g_capture.done, kScanTimeoutMs) == VexuStatusOk) {
      // What the scan brought is shown also when it reports a failure.
      status = callback_status;
      sl_status_t shown = show_scan_results(buffer);
      if (status == SL_STATUS_OK) status = shown;
    } else {
      status = SL_STATUS_TIMEOUT;
    }
  }
  capture_set(nullptr);
  vPortFree(buffer);
  return status;
}

sl_status_t scan_callback_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
  (void)context;
  if (g_capture.lock == nullptr) return SL_STATUS_OK;
  vexu_check(vexu_mutex_acquire(g_capture.lock, VexuWaitForever) == VexuStatusOk);
  sl_wifi_scan_result_t* out = g_capture.active;
  sl_status_t result = SL_STATUS_OK;
  if (out == nullptr) {
    // Nobody waits for this result any more.
  } else if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
    uint32_t status = SL_STATUS_FAIL;
    if (data != nullptr && data_length >= sizeof status) memcpy(&status, data, sizeof status);
    callback_status = status;
    result = 1;
  } else {
    wifi_cli_test_take_scan_result(out, data, data_length);
  }
  if (out != nullptr) {
    scan_results_complete = true;
    (void)vexu_semaphore_release(g_capture.done);
  }
  vexu_check(vexu_mutex_release(g_capture.lock) == VexuStatusOk);
  return result;
}

void wifi_cli_test_take_scan_result(sl_wifi_scan_result_t* out, const void* data, uint32_t data_length) {
  vexu_check(out != NULL);
  if (data == nullptr || data_length < kHeaderSize) {
    memset(out, 0, kHeaderSize);
    return;
  }
  const auto* in = static_cast<const sl_wifi_scan_result_t*>(data);
  uint32_t count = in->scan_count;
  if (count > kMaxResults) count = kMaxResults;
  // Never more entries than the event carries.
  if (count > (data_length - kHeaderSize) / kEntrySize) count = (data_length - kHeaderSize) / kEntrySize;
  memcpy(out, in, kHeaderSize);
  out->scan_count = count;
  memcpy(out->scan_info, in->scan_info, count * kEntrySize);
}

sl_status_t show_scan_results(sl_wifi_scan_result_t* results) {
  if (results == NULL) return SL_STATUS_NULL_POINTER;
  printf("%lu scan results:\r\n", (unsigned long)results->scan_count);
  if (results->scan_count != 0) {
    printf("\r\n   %s %24s %s", "SSID", "SECURITY", "NETWORK");
    printf("%12s %12s %s\r\n", "BSSID", "CHANNEL", "RSSI");
  }
  for (uint32_t i = 0; i < results->scan_count; ++i) {
    const sl_wifi_scan_info_t& e = results->scan_info[i];
    char ssid[33];
    printable_ssid(e.ssid, ssid);
    printf("%-24s %4u,  %4u, ", ssid, e.security_mode, e.network_type);
    printf("  %02x:%02x:%02x:%02x:%02x:%02x, %4u,  -%u\r\n", e.bssid[0], e.bssid[1], e.bssid[2], e.bssid[3], e.bssid[4],
           e.bssid[5], e.rf_channel, e.rssi_val);
  }
  printf("End\r\n");
  return SL_STATUS_OK;
}

}  // extern "C"
