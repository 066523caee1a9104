// What the four BLE tools share beyond the tool kit.
#include "ble_tools/ble_tools.h"

#include <stdio.h>
#include <string.h>

#include "ble/ble.h"
#include "rsi_ble_apis.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/thread_flags.h"
#include "vexu/core/vexu_string.h"

extern "C" {

// Supplies the parts the BLE tools have in common: usage texts and payload patterns, boot
// configurations, the start and stop of an app or its worker thread, and argument checks. A
// setting command passes its state and arguments through the guard, which writes the value only if
// everything is accepted, and the usage text is printed otherwise. Worker start and stop are a
// pair: the first takes the network processor over and publishes the app pointer, and the second
// withdraws the pointer and gives the processor back.
const char ble_tool_usage_channel[] = "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
const char ble_tool_usage_phy_rate[] = "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
const char ble_tool_usage_payload_type[] =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, "
    "5: 00000000, 6: 00001111, 7: 01010101";

// Each int_val must equal its position, because the direct test tool uses the stored code as an
// index here. The order must also follow the numbering in ble_tool_usage_payload_type.
const ToolOption ble_tool_payload_types[BLE_TOOL_PAYLOAD_TYPES] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// The initializer is positional, so the values must stay in the member order of the SDK
// structures. Callers choose only the coex mode and the TCP/IP feature bits; the rest is common to
// both test tools.
sl_wifi_device_configuration_t ble_tool_test_mode_config(uint32_t coex_mode, uint32_t tcp_ip_feature_bit_map) {
  return {
      0x31,
      nullptr,
      static_cast<sl_wifi_band_mode_t>(0),
      static_cast<sl_wifi_region_code_t>(1),
      {
          0,  // oper_mode
          coex_mode,
          0x000000B0,  // feature_bit_map
          tcp_ip_feature_bit_map,
          0x80000000,  // custom_feature_bit_map
          0xA0480000,  // ext_custom_feature_bit_map
          0xC0000000,  // bt_feature_bit_map
          0x80000000,  // ext_tcp_ip_feature_bit_map
          0xE81E1A50,  // ble_feature_bit_map
          0x00004A02,  // ble_ext_feature_bit_map
          0x00000001,  // config_feature_bit_map
      },
      {0, 0, 0},
      0,
      0,
  };
}

sl_wifi_device_configuration_t ble_tool_demo_config(uint32_t config_feature_bit_map) {
  return {
      0x31,
      nullptr,
      static_cast<sl_wifi_band_mode_t>(1),
      static_cast<sl_wifi_region_code_t>(0),
      {
          0,           // oper_mode
          13,          // coex_mode
          0xB0,        // feature_bit_map
          0x80000004,  // tcp_ip_feature_bit_map
          0x80000000,  // custom_feature_bit_map
          0xA048,      // ext_custom_feature_bit_map
          0xC000,      // bt_feature_bit_map
          0x1A508000,  // ext_tcp_ip_feature_bit_map
          0x4A02E81E,  // ble_feature_bit_map
          0x10000,     // ble_ext_feature_bit_map
          config_feature_bit_map,
      },
      {0, 0, 0},
      0,
      0,
  };
}

void* ble_tool_app_alloc(const char* tag, size_t size) {
  VEXU_LOG_I(tag, "Starting");
  void* app = pvPortMalloc(size);
  // Zeroing gives the new app null pointers and false flags, so a tool needs to set only what
  // differs. The caller owns the block and releases it with vPortFree.
  memset(app, 0, size);
  return app;
}

void ble_tool_app_stop_begin(const char* tag, const void* app) {
  // A stop function must not be called with the null pointer that a failed start returned.
  vexu_check(app != nullptr);
  VEXU_LOG_I(tag, "Stopping");
}

void* ble_tool_app_of(void* context, const char* missing) {
  // The text goes through "%s", so a percent sign in it would be printed and not taken as a
  // conversion. The context is returned unchanged, and the caller must still test it for null.
  if (context == nullptr) tool_print_red_line(ToolRedLineEndAfterReset, "%s", missing);
  return context;
}

void ble_tool_worker_start(const char* name, VexuThreadCallback callback, void* app, void** instance,
                           VexuThread** thread) {
  tool_nwp_take_over();
  // stack: threads from callers
  *thread = vexu_thread_alloc_ex(name, 2048, callback, app);
  vexu_thread_set_priority(*thread, VexuThreadPriorityNormal);
  // Published before the thread starts, so the worker finds the pointer set from its first
  // instruction. The release order makes the app's earlier writes visible to a reader that loads
  // the pointer with acquire.
  __atomic_store_n(instance, app, __ATOMIC_RELEASE);
  vexu_thread_start(*thread);
}

void ble_tool_worker_stop(VexuThread* thread, uint32_t exit_flag, void** instance) {
  // The worker has to watch for this flag and return, or the join below waits forever. The pointer
  // is withdrawn only after the join, so the worker can use it until its end. The app itself is
  // not freed here.
  vexu_thread_flags_set(vexu_thread_get_id(thread), exit_flag);
  vexu_thread_join(thread);
  __atomic_store_n(instance, nullptr, __ATOMIC_RELEASE);
  ble_tool_clear_callbacks();
  vexu_thread_free(thread);
  tool_nwp_give_back();
}

void ble_tool_clear_callbacks(void) {
  // Passing null in every position drops all the handlers at once, so later BLE events no longer
  // reach a tool that has ended.
  rsi_ble_gap_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
  rsi_ble_gap_extended_register_callbacks(nullptr, nullptr);
  rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool ble_tool_guard(int state, int expected, VexuString* args, uint8_t min, uint8_t max, uint8_t* out) {
  // The state is checked before the arguments are read, so a command in the wrong state gets the
  // state message and not one about its number. `out` is written only on success, and since both
  // bounds are uint8_t the narrowing loses nothing.
  if (!tool_check_state(state, expected, ToolRedLineEndInside)) return false;
  int32_t value = 0;
  if (!tool_read_bounded_int(args, min, max, ToolRedLineEndInside, &value)) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

bool ble_tool_setting(bool accepted, const char* usage) {
  if (!accepted) printf("%s\r\n", usage);
  return accepted;
}

bool ble_tool_idle_setting(BLETestState state, VexuString* args, uint8_t min, uint8_t max, const char* usage,
                           uint8_t* out) {
  // Because the guard's result feeds the usage step, the usage text follows a wrong state as well
  // as a bad number.
  return ble_tool_setting(ble_tool_guard(state, BLETestStateIdle, args, min, max, out), usage);
}

void ble_tool_notify_firmware_version(CliShell* shell, const sl_wifi_firmware_version_t* version) {
  VexuString* line = vexu_string_alloc();
  tool_format_firmware_version(line, version);
  cli_shell_notification_print(shell, line);
  vexu_string_free(line);
}

void ble_tool_printable(const uint8_t* data, size_t length, char* out) {
  // `out` needs room for length + 1 characters. Bytes outside 0x20..0x7E become dots, so 41 00 7F
  // gives "A..", and a length of 0 gives an empty string.
  for (size_t i = 0; i < length; ++i) out[i] = data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  out[length] = '\0';
}

}  // extern "C"
