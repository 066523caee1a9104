// The "ble_per_test" shell command: a BLE packet-error-rate test from a
// nested shell. It boots the network processor with a BLE configuration of
// its own, lets the user set channel, PHY, payload and transmit options,
// starts a transmit or receive test, shows its counters every 500 ms from a
// status thread, and stops it.
#include "ble_per_test/ble_per_test.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "ble_tools/ble_tools.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"
#include "vexu/core/vexu_string.h"

#ifndef BLE_PER_EXAMPLE_URL
#define BLE_PER_EXAMPLE_URL "[insert BLE PER example link here]"
#endif

// Runs a packet-error-rate test from a nested shell: starting the tool boots the network
// processor, and the commands then edit two parameter records and send them to the BLE library.
// Settings are accepted only while the state is idle, so a record does not change under a running
// test. A receive test, or a transmit test in burst mode, also runs a status thread that polls
// counters into the shared app structure. Stopping joins that thread before the state changes or
// the app is freed. A failed start leaves the commands with a null context, which each of them
// checks first.
struct BLEPerTestApp {
  CliShell* shell;
  BLETestState state;
  rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
  uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
  rsi_ble_per_transmit_t rsi_ble_per_tx;
  rsi_ble_per_receive_t rsi_ble_per_rx;
  rsi_bt_per_stats_t per_stats;
  VexuThread* thread;
  std::atomic<bool> exit;  // set by "stop" and the end of the tool, read by the status thread
};

namespace {

constexpr const char* kTag = "BLEPerTestApp";
constexpr uint32_t kStatusStackSize = 2048;
constexpr uint32_t kStatusPeriodMs = 500;
constexpr size_t kCommandStackSize = 4096;
constexpr uint32_t kAccessAddress = 0x71764129;
constexpr uint8_t kStatsBle = 8;
// This value is both the default power and the one setting accepted above 10, so init_records and
// command_tx_power must keep agreeing on it.
constexpr uint8_t kMaxPowerSupported = 127;

typedef struct {
  const char* rate_name;
  uint8_t rate_value;
} BLEPerTestPhy;
typedef struct {
  const char* payload_type_name;
  uint8_t payload_type_value;
} BLEPerTestPayloadType;
typedef struct {
  const char* mode_name;
  uint8_t mode_value;
} BLEPerTestTransmitMode;
typedef struct {
  const char* hopping_name;
  uint8_t hopping_value;
} BLEPerTestHoppingMode;

// The user picks a row and the record gets the code beside it. The two differ: row 2 (125Kbps)
// sends 4 and row 3 (500Kbps) sends 8. The row order must match ble_tool_usage_phy_rate, and the
// row count must match the 0..3 limit in command_phy_rate.
constexpr BLEPerTestPhy ble_per_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 4}, {"500Kbps", 8}};
constexpr BLEPerTestTransmitMode ble_per_test_transmit_mode[] = {{"burst", 0}, {"continuous", 1}, {"cw", 2}};
constexpr BLEPerTestHoppingMode ble_per_test_hopping_mode[] = {
    {"no_hopping", 0}, {"fixed_hopping", 1}, {"random_hopping", 2}};

// Filled in during static initialization. The builder reads no other global, so initialization
// order across source files does not matter. sl_wifi_init receives its address, and static storage
// keeps it alive for the whole program.
const sl_wifi_device_configuration_t config = ble_tool_test_mode_config(13, 0x80000000);

const char kUsagePayloadLen[] = "Usage: payload_len <1..255>\r\n  Payload length";
const char kUsageMode[] = "Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw";
const char kUsageHopping[] =
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping";
const char kUsageTxPower[] =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by Country "
    "region";

// Writes the low `size` bytes of the value, lowest first, whatever the byte order of the CPU.
// kAccessAddress, 0x71764129, becomes 29 41 76 71. `size` must not exceed 4, because a shift of 32
// or more on a 32-bit value is undefined.
void put_le(uint8_t* out, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of put_le, with the same limit of 4 bytes. The bytes 20 00 give 0x20, which is 32.
// The cast before the shift keeps a top byte of 0x80 or more from being shifted into the sign bit
// of an int.
uint32_t get_le(const uint8_t* in, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

// Sets the defaults that hold until a command changes them. Both records get the same access
// address, channel 10 and PHY code 2 (2Mbps), so two devices running this tool can test against
// each other without any settings. Changing one of these in only one record would break that
// match.
void init_records(BLEPerTestApp* app) {
  rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
  tx.cmd_ix = 0x13;
  tx.transmit_enable = 1;
  put_le(tx.access_addr, kAccessAddress, sizeof tx.access_addr);
  tx.phy_rate = 2;
  tx.rx_chnl_num = 10;
  tx.tx_chnl_num = 10;
  tx.scrambler_seed = 0;
  tx.le_chnl_type = 1;
  tx.freq_hop_en = 0;
  tx.ant_sel = 2;
  tx.pll_mode = 0;
  tx.rf_type = 1;
  tx.rf_chain = 2;
  // Stored as 20 00. The zero high byte matters later, because command_payload_len rewrites only
  // the low one.
  put_le(tx.pkt_len, 32, sizeof tx.pkt_len);
  tx.payload_type = 0;
  tx.tx_power = kMaxPowerSupported;
  // Zero is burst, the one mode in which command_tx starts the status thread.
  tx.transmit_mode = 0;
  tx.inter_pkt_gap = 0;
  put_le(tx.num_pkts, 0, sizeof tx.num_pkts);

  rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
  rx.cmd_ix = 0x14;
  rx.receive_enable = 1;
  put_le(rx.access_addr, kAccessAddress, sizeof rx.access_addr);
  rx.ext_data_len_indication = 1;
  rx.phy_rate = 2;
  rx.rx_chnl_num = 10;
  rx.tx_chnl_num = 10;
  rx.scrambler_seed = 0;
  rx.le_chnl_type = 1;
  rx.loop_back_mode = 0;
  rx.freq_hop_en = 0;
  rx.ant_sel = 2;
  rx.duty_cycling_en = 0;
  rx.pll_mode = 0;
  rx.rf_type = 1;
  rx.rf_chain = 2;
}

// NULL when the start failed (it has said so): the commands have no test to
// drive.
BLEPerTestApp* app_of(void* context) {
  return static_cast<BLEPerTestApp*>(ble_tool_app_of(context, "BLE PER test not started"));
}

// ---- the status thread ----

int32_t show_status(void* context) {
  // The thread borrows the app and does not own it, so the app must outlive the thread;
  // ble_per_test_app_show_status_stop ensures that by joining. `state` is not atomic, but it is
  // set before the thread starts and changed again only after the join, so it stays constant while
  // this loop runs.
  auto* app = static_cast<BLEPerTestApp*>(context);
  while (!app->exit) {
    // A failed read prints nothing and is retried in the next period, so a passing error does not
    // end the display.
    int32_t status = rsi_bt_per_stats(kStatsBle, &app->per_stats);
    // Looked at again right before printing: "stop" and the end of the tool
    // wait for this thread, and nothing new should be printed once asked.
    if (status == 0 && !app->exit) {
      if (app->state == BLETestStateTx) {
        tool_notify(app->shell, "Tx Stats\r\ntx_dones: %d", app->per_stats.tx_dones);
      } else if (app->state == BLETestStateRx) {
        tool_notify(app->shell, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d",
                    app->per_stats.crc_fail_cnt, app->per_stats.crc_pass_cnt, app->per_stats.rssi);
      }
    }
    // The 500 ms period is split into ten waits of 50 ms, so a stop request is noticed after about
    // one slice. A single long delay would hold up "stop" and the end of the tool for up to half a
    // second, since both join this thread.
    for (uint32_t waited = 0; waited < kStatusPeriodMs && !app->exit; waited += 50) vexu_delay_ms(50);
  }
  return 0;
}

void ble_per_test_app_show_status_start(BLEPerTestApp* app) {
  // Must come before the thread starts: the previous stop left the flag true, and a new thread
  // would see it and return without showing anything.
  app->exit = false;
  // stack: thread "BLEPerTestShowStatus" size kStatusStackSize runs show_status
  app->thread = vexu_thread_alloc_ex("BLEPerTestShowStatus", kStatusStackSize, show_status, app);
  vexu_thread_start(app->thread);
}

void ble_per_test_app_show_status_stop(BLEPerTestApp* app) {
  // A null pointer means that no status thread exists, as after a transmit test in continuous or
  // cw mode. That lets "stop" and the end of the tool call this without knowing which test ran.
  if (app->thread == nullptr) return;
  // The flag has to be set before the join, which otherwise would wait for a loop that does not
  // end. Freeing comes after the join because the thread object is in use until then, and clearing
  // the pointer keeps a second call from freeing it again.
  app->exit = true;
  vexu_thread_join(app->thread);
  vexu_thread_free(app->thread);
  app->thread = nullptr;
}

// ---- commands ----

void print_tx_started(const rsi_ble_per_transmit_t& r) {
  // Prints the record as it was sent, so phy_rate shows the library code and not the row the user
  // typed: after "phy_rate 3" it reads 8. The two byte arrays are put back together with get_le,
  // and the cast to unsigned long matches %lX.
  printf(
      "BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: %d\r\nphy_rate: "
      "%d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\nle_chnl_type: "
      "%d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\ninter_pkt_gap: %d\r\npll_mode: "
      "%d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
      r.cmd_ix, r.transmit_enable, (unsigned long)get_le(r.access_addr, 4), (int)get_le(r.pkt_len, 2), r.phy_rate,
      r.rx_chnl_num, r.tx_chnl_num, r.scrambler_seed, r.payload_type, r.le_chnl_type, r.tx_power, r.transmit_mode,
      r.freq_hop_en, r.ant_sel, r.inter_pkt_gap, r.pll_mode, r.rf_type, r.rf_chain);
}

// The arguments must stay in the order of the labels in the format string, which differs from that
// of print_tx_started: this record has ext_data_len_indication, loop_back_mode and duty_cycling_en
// and no payload or power fields.
void print_rx_started(const rsi_ble_per_receive_t& r) {
  printf(
      "BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\next_data_len_indication: "
      "%d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\nle_chnl_type: "
      "%d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\nduty_cycling_en: %d\r\npll_mode: %d\r\nrf_type: "
      "%d\r\nrf_chain: %d\r\n",
      r.cmd_ix, r.receive_enable, (unsigned long)get_le(r.access_addr, 4), r.ext_data_len_indication, r.phy_rate,
      r.rx_chnl_num, r.tx_chnl_num, r.scrambler_seed, r.le_chnl_type, r.loop_back_mode, r.freq_hop_en, r.ant_sel,
      r.duty_cycling_en, r.pll_mode, r.rf_type, r.rf_chain);
}

void command_tx(PipeSide*, VexuString*, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state != BLETestStateIdle) {
    tool_print_red_line(ToolRedLineEndInside, "Invalid state");
    return;
  }
  // Starting and stopping use the same call and the same record, told apart by this field. It is
  // set on each start because the previous "stop" left it 0.
  app->rsi_ble_per_tx.transmit_enable = 1;
  int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
  if (status != 0) {
    printf("\033[31mFailed to start BLE PER TX test, error code: 0x%08lX\033[0m", (unsigned long)(uint32_t)status);
    return;
  }
  // Set only once the library has accepted the test, so after a failure the tool is still idle and
  // "tx" can be tried again. It also has to precede the thread start, since the thread picks its
  // output by this state.
  app->state = BLETestStateTx;
  // Only burst mode (0) shows periodic counters; in the other modes the thread pointer stays null.
  if (app->rsi_ble_per_tx.transmit_mode == 0) ble_per_test_app_show_status_start(app);
  print_tx_started(app->rsi_ble_per_tx);
}

void command_rx(PipeSide*, VexuString*, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state != BLETestStateIdle) {
    tool_print_red_line(ToolRedLineEndInside, "Invalid state");
    return;
  }
  app->rsi_ble_per_rx.receive_enable = 1;
  int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
  if (status != 0) {
    tool_print_red_line(ToolRedLineEndInside, "Failed to start BLE PER RX test, error code: 0x%08lX",
                        (unsigned long)(uint32_t)status);
    return;
  }
  app->state = BLETestStateRx;
  // Unlike transmit, a receive test has no mode to check, so the counters are shown for every one.
  ble_per_test_app_show_status_start(app);
  print_rx_started(app->rsi_ble_per_rx);
}

void command_stop(PipeSide*, VexuString*, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  if (app->state == BLETestStateIdle) {
    puts("Invalid state\r");
    return;
  }
  // Comes first, so that no counters are polled or printed once the test is being ended, and so
  // that the state can be changed below without the thread reading it.
  ble_per_test_app_show_status_stop(app);
  if (app->state == BLETestStateTx) {
    // The rest of the record stays as it was, so the next "tx" repeats the test with the same
    // settings.
    app->rsi_ble_per_tx.transmit_enable = 0;
    int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    if (status != 0) {
      tool_print_red_line(ToolRedLineEndInside, "Failed to stop BLE PER TX test, error code: 0x%08lX",
                          (unsigned long)(uint32_t)status);
    } else {
      puts("BLE PER test Tx stopped\r");
    }
  } else {
    app->rsi_ble_per_rx.receive_enable = 0;
    int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
    if (status != 0) {
      tool_print_red_line(ToolRedLineEndInside, "Failed to stop BLE PER RX test, error code: 0x%08lX",
                          (unsigned long)(uint32_t)status);
    } else {
      puts("BLE PER test Rx stopped\r");
    }
  }
  // Reached whether or not the library accepted the stop. After an error the message is printed,
  // but settings and new starts are allowed again.
  app->state = BLETestStateIdle;
}

void command_channel(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t n = 0;
  if (!ble_tool_idle_setting(app->state, args, 0, 39, ble_tool_usage_channel, &n)) return;
  // One number goes to four fields, which keeps the transmit and receive records on the same
  // channel whichever test is started next.
  app->rsi_ble_per_tx.rx_chnl_num = app->rsi_ble_per_tx.tx_chnl_num = n;
  app->rsi_ble_per_rx.rx_chnl_num = app->rsi_ble_per_rx.tx_chnl_num = n;
  printf("BLE channel set to %d", n);
}

void command_phy_rate(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t row = 0;
  if (!ble_tool_idle_setting(app->state, args, 0, 3, ble_tool_usage_phy_rate, &row)) return;
  // The code goes to both records while the reply prints the row: "phy_rate 2" stores 4 and
  // answers 2. The range check above keeps `row` inside the table.
  app->rsi_ble_per_tx.phy_rate = app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[row].rate_value;
  printf("PHY rate set to %d", row);
}

void command_payload_len(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t n = 0;
  if (!ble_tool_idle_setting(app->state, args, 1, 255, kUsagePayloadLen, &n)) return;
  // Only the first byte: the second stays 0.
  app->rsi_ble_per_tx.pkt_len[0] = n;
  printf("Payload length set to %d", n);
}

void command_payload_type(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t row = 0;
  if (!ble_tool_idle_setting(app->state, args, 0, 7, ble_tool_usage_payload_type, &row)) return;
  // `row` indexes the shared table, whose 8 entries match the accepted range 0..7. Only the
  // transmit record carries a payload pattern.
  app->rsi_ble_per_tx.payload_type = static_cast<uint8_t>(ble_tool_payload_types[row].int_val);
  printf("Payload type set to %d", row);
}

void command_mode(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t row = 0;
  if (!ble_tool_idle_setting(app->state, args, 0, 2, kUsageMode, &row)) return;
  // Takes effect at the next "tx", where it also decides whether the status thread runs.
  app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[row].mode_value;
  printf("Transmit mode set to %d", row);
}

void command_hopping(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t row = 0;
  if (!ble_tool_idle_setting(app->state, args, 0, 2, kUsageHopping, &row)) return;
  app->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[row].hopping_value;
  printf("Hopping set to %d\r\n", row);
}

void command_tx_power(PipeSide*, VexuString* args, void* context) {
  BLEPerTestApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t n = 0;
  // Two checks, because the accepted values have a gap. The first reads a number in 1..127 and the
  // second drops 11..126. For example, 50 passes the first, fails the second and prints the usage,
  // and the stored power is unchanged.
  if (!ble_tool_idle_setting(app->state, args, 1, kMaxPowerSupported, kUsageTxPower, &n)) return;
  // Only this usage for 11 to 126.
  if (!ble_tool_setting(n <= 10 || n == kMaxPowerSupported, kUsageTxPower)) return;
  app->rsi_ble_per_tx.tx_power = n;
  printf("Tx power set to %d", n);
}

constexpr ToolCommand kCommands[] = {
    {"tx", command_tx},
    {"rx", command_rx},
    {"stop", command_stop},
    {"channel", command_channel},
    {"phy_rate", command_phy_rate},
    {"payload_len", command_payload_len},
    {"payload_type", command_payload_type},
    {"mode", command_mode},
    {"hopping", command_hopping},
    {"tx_power", command_tx_power},
};

void ble_per_test_motd(void*) {
  puts("\r\n+---------------------------+\r");
  puts("| Welcome to BLE PER shell! |\r");
  puts("+---------------------------+\r\n\r");
  puts("Tests the BLE PER peripheral role.\r");
  puts(BLE_PER_EXAMPLE_URL "\r");
}

// Each step reports its failure with `failure` and ends the start.
bool step(BLEPerTestApp* app, int32_t status, const char* failure) {
  // `failure` is used as a format string and must hold exactly one %lX style conversion. The
  // status goes through uint32_t first, so a negative code keeps its 32-bit pattern: -2 prints as
  // 0xFFFFFFFE.
  if (status == 0) return true;
  tool_notify(app->shell, failure, (unsigned long)(uint32_t)status);
  return false;
}

bool start_steps(BLEPerTestApp* app) {
  // The wireless stack has to be up before the calls that follow, which all talk to the processor
  // it boots. Nothing is undone here on a failure; ble_per_test_app_start does that for every step
  // in one place.
  if (!step(app, sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler),
            "Wireless initialization failed, error code: 0x%08lX")) {
    return false;
  }
  tool_notify(app->shell, "Wireless Initialization Success");
  if (!step(app, sl_si91x_set_device_region(0, 0, 1), "Failed to set region, error code: 0x%08lX")) return false;
  tool_notify(app->shell, "Set Region Success");
  if (!step(app, sl_si91x_disable_radio(), "Failed to disable WLAN radio, error code: 0x%08lX")) return false;
  tool_notify(app->shell, "Disable WLAN radio success");
  sl_wifi_firmware_version_t version = {};
  if (!step(app, sl_wifi_get_firmware_version(&version), "Failed to fetch firmware version, error code: 0x%08lX")) {
    return false;
  }
  ble_tool_notify_firmware_version(app->shell, &version);
  if (!step(app, rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr),
            "Failed to get local device address, error code: 0x%08lX")) {
    return false;
  }
  // Six bytes as two hex digits each, five separators and the terminating zero: 12 + 5 + 1 = 18.
  uint8_t text[18];
  rsi_6byte_dev_address_to_ascii(text, app->rsi_app_resp_get_dev_addr);
  tool_notify(app->shell, "Local device address : %s", text);
  // The casts are needed because the call takes a non-const byte pointer while the name is a
  // string literal.
  if (!step(app, rsi_bt_set_local_name(reinterpret_cast<uint8_t*>(const_cast<char*>("BLE_PERIPHERAL"))),
            "Failed to set local name, error code: 0x%08lX")) {
    return false;
  }
  if (!step(app, rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name),
            "Failed to get local name, error code: 0x%08lX")) {
    return false;
  }
  tool_notify(app->shell, "Local name set to: %s", app->rsi_app_resp_get_local_name.name);
  tool_notify(app->shell, "start_app: 1");
  return true;
}

}  // namespace

extern "C" {

BLEPerTestApp* ble_per_test_app_start(CliShell* shell) {
  auto* app = ble_tool_app_new<BLEPerTestApp>(kTag, shell);
  app->state = BLETestStateIdle;
  init_records(app);
  // Has to come before the first wireless call in start_steps. It is paired with
  // tool_nwp_give_back in ble_per_test_app_stop, which the failure path below also goes through,
  // so each take-over is given back once.
  tool_nwp_take_over();
  if (start_steps(app)) return app;
  tool_notify(shell, "Failed to start BLE PER test");
  // Frees the app, so only `shell` may be used from here on. The null return is what later makes
  // app_of refuse the commands.
  ble_per_test_app_stop(app);
  return nullptr;
}

void ble_per_test_app_stop(BLEPerTestApp* app) {
  ble_tool_app_stop_begin(kTag, app);
  // Must precede vPortFree, since the status thread reads the app until it has been joined.
  ble_per_test_app_show_status_stop(app);
  vPortFree(app);
  // The result is only logged: the app is already gone, and the processor is handed back whatever
  // the shutdown returned.
  sl_status_t status = sl_wifi_deinit();
  VEXU_LOG_I(kTag, "Wi-Fi deinit status: 0x%08lX", (unsigned long)status);
  tool_nwp_give_back();
}

void ble_per_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ble_tool_run(pipe, ble_per_test_motd, "ble_per", ble_per_test_app_start, ble_per_test_app_stop, kCommands,
               kCommandStackSize);
}

}  // extern "C"
