// The "wifi_rf_test" tool. It takes the network processor over from the
// Wi-Fi service for the life of its shell and hands it back at the end.
//
// The statistics callback runs on the SDK's event thread: it never waits, and
// hands each text to the status thread through a queue; the status thread is
// owned by the tool and joined before anything it uses is freed.
#include "wifi_rf_test/wifi_rf_test.h"

#include <stdio.h>
#include <string.h>

#include "sl_net.h"
#include "tool_kit/tool_kit.h"
#include "tool_kit/tool_wifi_rates.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/vexu_string.h"

namespace {

constexpr const char* kTag = "WifiRfTestApp";
constexpr const char* kThreadName = "WifiRfTestShowStatus";
constexpr uint32_t kThreadStack = 2048;
constexpr uint32_t kPreRunMs = 200;
// This wait also bounds how long end_status_thread blocks on an idle status thread, because the
// exit flag is looked at only between two queue waits.
constexpr uint32_t kStatusPollMs = 100;
// Four texts can wait for the status thread. A fifth that arrives before one is taken is dropped
// and counted by post_text.
constexpr uint32_t kTextQueueLength = 4;
constexpr uint16_t kDefaultReports = 10;
// These two must agree with the numbers of "burst" and "continuous" in the mode table below:
// tx_start compares the chosen mode with the first, and pre_run transmits with the second.
constexpr uint16_t kModeBurst = 0;
constexpr uint16_t kModeContinuous = 1;
constexpr const char* kNote =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).\r\n";

constexpr ToolOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4},
};
// The shared list of rates, extended by four more names. Values such as 256 do not fit a byte, so
// set_rate reads its option as a uint16_t.
constexpr ToolOption wifi_rf_test_rate_options[] = {
    TOOL_WIFI_RATE_OPTIONS, {"802.11b_1", 0}, {"802.11b_5.5", 4}, {"802.11g", 139}, {"802.11n", 256},
};

// The settings match the "Started Transmit Test mode" entry of the mode table in wifi_cli_test,
// but are written out in full here because sl_net_init takes a pointer to them.
const sl_wifi_device_configuration_t wifi_rf_test_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {8, 0, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0, 0, 1},
    {0, 0, 0},
    0,
    0,
};

// The parameters a new app starts with. The set_ commands change only the copy in the app, so each
// new shell begins with these values again.
const sl_si91x_request_tx_test_info_t tx_test_info_default = {1, 127, 139, 100, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr ToolRedStyle kRed = ToolRedLineEndAfterReset;

// Holds the app's lock until the end of the enclosing scope, on early returns too. state_of,
// set_state and post_text take the same lock themselves, so call none of them while a Locked is
// alive.
class Locked {
 public:
  explicit Locked(WifiRfTestApp* app) : app_(app) {
    vexu_check(vexu_mutex_acquire(app_->lock, VexuWaitForever) == VexuStatusOk);
  }
  ~Locked() { vexu_check(vexu_mutex_release(app_->lock) == VexuStatusOk); }

 private:
  WifiRfTestApp* app_;
};

// Returns a snapshot. A receive test can end right after the call, because the status thread sets
// the state to Idle by itself.
WifiTestState state_of(WifiRfTestApp* app) {
  Locked lock(app);
  return app->state;
}

void set_state(WifiRfTestApp* app, WifiTestState state) {
  Locked lock(app);
  app->state = state;
}

// The slot is still empty while the processor boots, since the shell accepts commands before the
// app exists, and it stays empty after a failed start. Each command therefore returns when this
// gives NULL.
WifiRfTestApp* app_of(void* context) {
  return static_cast<WifiRfTestApp*>(tool_app_slot_get(context, "Wi-Fi RF test not started"));
}

// Takes ownership of `text`: the queue holds only the pointer, and whoever takes it out frees the
// string. The caller must not hold the app's lock, which the drop path acquires.
void post_text(WifiRfTestApp* app, VexuString* text) {
  // The event thread never waits: with the queue full the text is dropped,
  // and counted.
  if (vexu_message_queue_put(app->texts, &text, 0) != VexuStatusOk) {
    vexu_string_free(text);
    Locked lock(app);
    app->texts_dropped++;
  }
}

// Prints (or only frees) the texts still queued, then how many were
// dropped, then the last report's text.
void drain_texts(WifiRfTestApp* app, bool print) {
  VexuString* text = nullptr;
  while (vexu_message_queue_get(app->texts, &text, 0) == VexuStatusOk) {
    if (print) cli_shell_notification_print(app->shell, text);
    vexu_string_free(text);
  }
  uint32_t dropped = 0;
  {
    // The last text and the drop count are taken out under the lock and printed after it is
    // released, so slow shell output does not hold up the event thread in the statistics handler.
    Locked lock(app);
    text = app->final_text;
    app->final_text = nullptr;
    dropped = app->texts_dropped;
    app->texts_dropped = 0;
  }
  if (print && dropped != 0) {
    tool_notify(app->shell, TOOL_RED "Statistics of %lu reports not shown: the output fell behind" TOOL_RESET,
                (unsigned long)dropped);
  }
  if (text == nullptr) return;
  if (print) cli_shell_notification_print(app->shell, text);
  vexu_string_free(text);
}

// Ends the status thread of the last receive test, if any.
void end_status_thread(WifiRfTestApp* app) {
  if (app->thread == nullptr) return;
  // The thread may have finished by itself long ago, but its handle stays set until it is joined
  // here. The flag goes back to false after the join, otherwise the next status thread would leave
  // its loop at once. The final drain discards texts of the old test so that they cannot appear in
  // the next one.
  app->exit = true;
  vexu_thread_join(app->thread);
  vexu_thread_free(app->thread);
  app->thread = nullptr;
  app->exit = false;
  drain_texts(app, false);
}

// Stops the test transmission; Idle whatever the processor answered.
void stop_transmission(WifiRfTestApp* app) {
  sl_status_t status = sl_si91x_transmit_test_stop();
  if (status == SL_STATUS_OK) {
    printf("Transmit test stop Success\r\n");
  } else {
    tool_print_red_line(kRed, "Transmit test stop failed 0x%lX", (unsigned long)status);
  }
  set_state(app, WifiTestStateIdle);
}

// ---- the nested shell's commands ----

void rx(PipeSide*, VexuString* args, void* context) {
  WifiRfTestApp* app = app_of(context);
  if (app == nullptr) return;
  if (state_of(app) == WifiTestStateTransmit) stop_transmission(app);
  if (state_of(app) == WifiTestStateReceive) {
    printf("Receive test already enabled\r\n");
    return;
  }
  // Without an argument ten reports are shown. Zero is refused because shown reports are numbered
  // from 1 and the summary is written with the one whose number equals this count, which is also
  // the divisor of the averages.
  uint16_t reports = kDefaultReports;
  if (!vexu_string_empty(args) &&
      (strint_to_uint16(vexu_string_get_cstr(args), nullptr, &reports, 10) != StrintParseNoError || reports == 0)) {
    tool_print_red_line(kRed, "invalid argument");
    printf("%s", kNote);
    return;
  }
  // The status thread of an earlier test has ended by itself, or ends now.
  end_status_thread(app);
  {
    // All of this is set before the start request, because the event thread may deliver a report
    // before that call returns, and the handler ignores reports unless the state is Receive. The
    // status IN_PROGRESS tells the status thread that no report has arrived yet.
    Locked lock(app);
    app->max_receive_stats_count = reports;
    app->stats_count = 0;
    app->pass_avg = app->fail_avg = 0;
    app->total_crc_pass = app->total_crc_fail = 0;
    app->callback_status = SL_STATUS_IN_PROGRESS;
    app->state = WifiTestStateReceive;
  }
  sl_status_t status = sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, app->tx_test_info.channel);
  // IN_PROGRESS is the answer that counts as a successful start here. On any other answer no
  // thread is created and the state returns to Idle, so the handler drops reports that still come.
  if (status == SL_STATUS_IN_PROGRESS) {
    printf("Receive Statistics...\r\n");
    // stack: thread "WifiRfTestShowStatus" size kThreadStack runs wifi_rf_test_app_thread_callback
    app->thread = vexu_thread_alloc_ex(kThreadName, kThreadStack, wifi_rf_test_app_thread_callback, app);
    // Reports that arrive before the thread runs are not lost at once: their texts wait in the
    // queue, up to its four places.
    vexu_thread_start(app->thread);
  } else {
    set_state(app, WifiTestStateIdle);
    tool_print_red_line(kRed, "Receive test start failed 0x%lX", (unsigned long)status);
  }
  printf("%s", kNote);
}

// A brief continuous transmission before a wave mode; false (after its red
// line) when a step failed.
bool pre_run(WifiRfTestApp* app) {
  // The wanted mode is swapped out only for the start call and put back before the status is
  // checked, so the user's setting survives every way out of this function.
  const uint16_t mode = app->tx_test_info.mode;
  app->tx_test_info.mode = kModeContinuous;
  sl_status_t status = sl_si91x_transmit_test_start(&app->tx_test_info);
  app->tx_test_info.mode = mode;
  if (status != SL_STATUS_OK) {
    tool_print_red_line(kRed, "Transmit test start failed 0x%lX", (unsigned long)status);
    return false;
  }
  vexu_delay_ms(kPreRunMs);
  status = sl_si91x_transmit_test_stop();
  if (status != SL_STATUS_OK) {
    // The continuous transmission may still run: tx_stop can stop it.
    tool_print_red_line(kRed, "Transmit failed to stop %lx", (unsigned long)status);
    return false;
  }
  return true;
}

void tx_start(PipeSide*, VexuString*, void* context) {
  WifiRfTestApp* app = app_of(context);
  if (app == nullptr) return;
  // The status thread is joined before the state changes. It sets the state to Idle when a test
  // ends, and if it were still running it could overwrite the Transmit set below, after which
  // tx_stop would refuse to stop the transmission.
  if (state_of(app) == WifiTestStateReceive) {
    (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
    end_status_thread(app);
    set_state(app, WifiTestStateIdle);
  }
  // Transmit whatever the processor answers: a refused start may leave an
  // earlier transmission running, which tx_stop must still stop.
  set_state(app, WifiTestStateTransmit);
  // Burst starts directly. The other four modes, continuous included, first go through pre_run; if
  // that fails, the state stays Transmit so that tx_stop still works.
  if (app->tx_test_info.mode != kModeBurst && !pre_run(app)) return;
  sl_status_t status = sl_si91x_transmit_test_start(&app->tx_test_info);
  if (status == SL_STATUS_OK) {
    printf("Transmit test start Success\r\n");
  } else {
    tool_print_red_line(kRed, "Transmit test start failed 0x%lX", (unsigned long)status);
  }
}

void tx_stop(PipeSide*, VexuString*, void* context) {
  WifiRfTestApp* app = app_of(context);
  if (app == nullptr) return;
  if (state_of(app) != WifiTestStateTransmit) {
    printf("Transmit test not started\r\n");
    return;
  }
  stop_transmission(app);
}

// The state check and one integer of the set-up commands.
bool wifi_rf_test_generic_command_guard(WifiRfTestApp* app, VexuString* args, WifiTestState expected_state, int32_t min,
                                        int32_t max, uint8_t* out) {
  // The state is checked first, so in the wrong state the argument is not even read. The result is
  // narrowed to a byte, which loses nothing as long as callers keep their range within 0 to 255;
  // the ranges used here end at 14 and 127.
  int32_t value = 0;
  if (!tool_check_state(state_of(app), expected_state, kRed) || !tool_read_bounded_int(args, min, max, kRed, &value)) {
    return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

bool wifi_rf_test_generic_enum_arg_command_guard(WifiRfTestApp* app, VexuString* args, WifiTestState expected_state,
                                                 const ToolOption* options, size_t count, uint16_t* out) {
  return tool_check_state(state_of(app), expected_state, kRed) && tool_option_read(args, options, count, kRed, out);
}

void set_power(PipeSide*, VexuString* args, void* context) {
  WifiRfTestApp* app = app_of(context);
  uint8_t power = 0;
  if (app == nullptr || !wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 2, 127, &power)) return;
  // The guard can check only one continuous range, so the gap is closed here: 10 and 127 are
  // accepted, while 50 passes the guard and is refused by this line.
  if (power > 18 && power != 127) {
    tool_print_red_line(kRed, "argument out of bounds; expected >= 2, <= 18, or 127");
    return;
  }
  app->tx_test_info.power = power;
  printf("Power set to %d\r\n", power);
}

void set_channel(PipeSide*, VexuString* args, void* context) {
  WifiRfTestApp* app = app_of(context);
  uint8_t channel = 0;
  if (app == nullptr || !wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 1, 14, &channel)) return;
  // Both kinds of test use this channel: tx_start sends it with the parameters and rx passes it to
  // the statistics request. For channel 6 the frequency printed below is 2407 + 5 * 6 = 2437 MHz;
  // for 14 the formula would give 2477 instead of 2484.
  app->tx_test_info.channel = channel;
  // Channel 14 lies apart from the 5 MHz raster of the others.
  const size_t mhz = channel == 14 ? 2484 : 2407 + 5 * static_cast<size_t>(channel);
  printf("Channel set: %zu MHz\r\n", mhz);
}

// set_mode and set_rate: a name of `options` into the field `out` of the
// transmission's parameters.
template <size_t N, typename Field>
void set_named(VexuString* args, void* context, const ToolOption (&options)[N],
               Field sl_si91x_request_tx_test_info_t::*out, const char* done) {
  // The table's length is deduced from the array, and the member pointer selects the field to
  // write. The field changes only after both the state and the name were accepted, so a mistyped
  // name keeps the old setting.
  WifiRfTestApp* app = app_of(context);
  uint16_t value = 0;
  if (app == nullptr ||
      !wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, options, N, &value)) {
    return;
  }
  app->tx_test_info.*out = value;
  printf("%s\r\n", done);
}

void set_mode(PipeSide*, VexuString* args, void* context) {
  set_named(args, context, wifi_rf_test_mode_options, &sl_si91x_request_tx_test_info_t::mode, "Mode set");
}

void set_rate(PipeSide*, VexuString* args, void* context) {
  set_named(args, context, wifi_rf_test_rate_options, &sl_si91x_request_tx_test_info_t::rate, "Rate set");
}

constexpr ToolCommand kCommands[] = {
    {"rx", rx},
    {"tx_start", tx_start},
    {"tx_stop", tx_stop},
    {"set_power", set_power},
    {"set_channel", set_channel},
    {"set_mode", set_mode},
    {"set_rate", set_rate},
};

// A report's shares of passing and failing packets, in percent; a report
// without packets counts as 0 % each.
void shares(uint16_t pass, uint16_t fail, float* pass_share, float* fail_share) {
  // Added in 32 bits, as two 16-bit counts can reach 131070. For 45 passing and 5 failing packets
  // the sum is 50 and the shares are 90 % and 10 %.
  const uint32_t all = static_cast<uint32_t>(pass) + fail;
  *pass_share = all == 0 ? 0.0f : static_cast<float>(pass) * 100.0f / static_cast<float>(all);
  *fail_share = all == 0 ? 0.0f : static_cast<float>(fail) * 100.0f / static_cast<float>(all);
}

void deinit_nwp() {
  sl_status_t status = sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
  if (status != SL_STATUS_OK) VEXU_LOG_E(kTag, "Wi-Fi deinitialization failed: 0x%lx", (unsigned long)status);
}

}  // namespace

extern "C" {

// Runs the tool from opening the nested shell to closing it. The shell starts before the processor
// is taken over, so progress and errors of the boot can be shown in it; commands typed meanwhile
// find an empty slot. After the join the app is taken out of the slot and stopped, and only then
// does the service get the processor back. The shell is closed last because the status thread
// prints to it until the app's stop has joined that thread.
void wifi_rf_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ToolShell tool;
  ToolAppSlot slot;
  // stack: @shell-motd += wifi_rf_test_motd
  tool_shell_open(&tool, pipe, wifi_rf_test_motd, "wifi_rf_test");
  tool_shell_add_commands(&tool, kCommands, &slot);
  tool_shell_start(&tool);
  tool_nwp_take_over();
  slot.app = wifi_rf_test_app_start(tool.shell);
  tool_shell_join(&tool);
  wifi_rf_test_app_stop(static_cast<WifiRfTestApp*>(slot.app.exchange(nullptr)));
  tool_nwp_give_back();
  tool_shell_close(&tool);
}

void wifi_rf_test_motd(void* context) {
  (void)context;
  printf("+---------------------------------+\r\n");
  printf("| Welcome to Wi-Fi RF test shell! |\r\n");
  printf("+---------------------------------+\r\n");
  printf("\r\n");
  printf("Read the manual: " WIFI_RF_TEST_MANUAL_URL "\r\n");
}

WifiRfTestApp* wifi_rf_test_app_alloc(CliShell* shell) {
  auto* app = static_cast<WifiRfTestApp*>(pvPortMalloc(sizeof(WifiRfTestApp)));
  // The zeroes matter beyond the fields set below: a null `thread` tells end_status_thread that
  // there is nothing to join, and a null `final_text` tells drain_texts that there is no summary
  // to free.
  memset(static_cast<void*>(app), 0, sizeof *app);
  app->shell = shell;
  app->lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  app->texts = vexu_message_queue_alloc(kTextQueueLength, sizeof(VexuString*));
  app->state = WifiTestStateIdle;
  app->max_receive_stats_count = kDefaultReports;
  app->exit = false;
  app->tx_test_info = tx_test_info_default;
  return app;
}

void wifi_rf_test_app_free(WifiRfTestApp* app) {
  // Must come first, since it needs both the lock and the queue, and freeing the queue would leak
  // the strings its pointers refer to. The status thread must have been joined and the statistics
  // callback removed before this function is called.
  drain_texts(app, false);
  vexu_mutex_free(app->lock);
  vexu_message_queue_free(app->texts);
  vPortFree(app);
}

// Boots the processor, registers the statistics callback and selects the antenna, each step only
// if the one before succeeded. After any failure it undoes everything itself and returns NULL,
// which leaves the command's slot empty and makes wifi_rf_test_app_stop return at once.
WifiRfTestApp* wifi_rf_test_app_start(CliShell* shell) {
  VEXU_LOG_I(kTag, "Starting");
  WifiRfTestApp* app = wifi_rf_test_app_alloc(shell);

  sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_rf_test_configuration, NULL, NULL);
  bool started = false;
  if (status != SL_STATUS_OK) {
    tool_notify(shell, TOOL_RED "Failed to start Wi-Fi client interface: 0x%lx" TOOL_RESET, (unsigned long)status);
  } else {
    tool_notify(shell, "Wi-Fi initialization successful");
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_rf_test_stats_receive_handler, app);
    if (status != SL_STATUS_OK) {
      tool_notify(shell, TOOL_RED "Failed to set stats callback: 0x%lx" TOOL_RESET, (unsigned long)status);
    } else {
      status = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
      if (status != SL_STATUS_OK) {
        tool_notify(shell, TOOL_RED "Failed to start set Antenna: 0x%lx" TOOL_RESET, (unsigned long)status);
      } else {
        started = true;
      }
    }
  }
  if (started) {
    tool_notify(shell, "start_app: 1");
    return app;
  }
  // The stop sequence: nothing is left running, and there is no state.
  (void)sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, NULL, NULL);
  wifi_rf_test_app_free(app);
  deinit_nwp();
  return nullptr;
}

void wifi_rf_test_app_stop(WifiRfTestApp* app) {
  // A start that failed has stopped everything already.
  if (app == nullptr) return;
  VEXU_LOG_I(kTag, "Stopping");
  // With the thread joined, nothing in the background changes the state any more, so the value
  // read next holds for the rest of the shutdown. A test cut short through the exit flag leaves
  // the state at Receive, and its report is then stopped below.
  end_status_thread(app);
  const WifiTestState state = state_of(app);
  if (state == WifiTestStateReceive) (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
  if (state != WifiTestStateIdle) (void)sl_si91x_transmit_test_stop();
  // No report reaches the state once it is freed.
  (void)sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, NULL, NULL);
  deinit_nwp();
  wifi_rf_test_app_free(app);
}

// Runs on the SDK's event thread. It turns each report into a text and adds it to the running
// sums; printing is left to the status thread, which learns of progress through `stats_count` and
// `callback_status`.
sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
  vexu_assert(context != NULL);
  WifiRfTestApp* app = static_cast<WifiRfTestApp*>(context);
  if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
    // SL_STATUS_FAIL stands in when the event carries no status or fewer than four bytes. Storing
    // the value is enough to end the test: the status thread sees it at its next check.
    uint32_t status = SL_STATUS_FAIL;
    if (data != NULL && data_length >= sizeof status) memcpy(&status, data, sizeof status);
    Locked lock(app);
    app->callback_status = status;
    return 1;
  }
  if (event != SL_WIFI_STATS_ASYNC_EVENT || data == NULL || data_length < sizeof(sl_wifi_async_stats_response_t)) {
    return SL_STATUS_OK;
  }
  sl_wifi_async_stats_response_t report;
  memcpy(&report, data, sizeof report);
  VexuString* text = nullptr;
  bool last = false;
  {
    Locked lock(app);
    // Reports may keep coming until the status thread has stopped them. Dropping the surplus keeps
    // `stats_count` at exactly one above the maximum, the value that thread compares with, and
    // keeps the last text from being replaced.
    if (app->state != WifiTestStateReceive || app->stats_count > app->max_receive_stats_count) return SL_STATUS_OK;
    // The first report is only counted, neither shown nor summed. A test of 10 therefore uses 11
    // reports, numbered 0 to 10, and prints those from 1 to 10.
    if (app->stats_count > 0) {
      text = vexu_string_alloc();
      vexu_string_printf(text, "WIFI STATS Recieved packet# %lu", (unsigned long)app->stats_count);
      vexu_string_cat_printf(text, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d", report.crc_fail,
                             report.crc_pass, report.cal_rssi);
      float pass_share = 0, fail_share = 0;
      shares(report.crc_pass, report.crc_fail, &pass_share, &fail_share);
      // Sums of percentages, divided by the number of reports at the end, so each report weighs
      // the same however many packets it had. One report with 90 of 100 packets passing and one
      // without packets average to 45 % pass and 5 % fail.
      app->pass_avg += pass_share;
      app->fail_avg += fail_share;
      app->total_crc_pass += report.crc_pass;
      app->total_crc_fail += report.crc_fail;
      if (app->stats_count == app->max_receive_stats_count) {
        vexu_string_cat_printf(text, "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                               (double)(app->pass_avg / app->max_receive_stats_count),
                               (double)(app->fail_avg / app->max_receive_stats_count));
        vexu_string_cat_printf(text, "Total : total_crc_pass %lu, total_crc_fail %lu",
                               (unsigned long)app->total_crc_pass, (unsigned long)app->total_crc_fail);
        app->pass_avg = app->fail_avg = 0;
        // The status thread prints it after the queued ones, whatever the
        // queue holds.
        app->final_text = text;
        last = true;
      }
    }
    app->stats_count++;
    app->callback_status = SL_STATUS_OK;
  }
  // Called after the lock is released, because post_text may need it. The last text is not queued:
  // it already belongs to the app through `final_text`, and queuing it as well would free it
  // twice.
  if (text != nullptr && !last) post_text(app, text);
  return SL_STATUS_OK;
}

// The status thread of one receive test. It prints texts as they arrive and leaves its loop when
// all reports are in, when one failed, or when end_status_thread sets the exit flag. In the last
// case it neither stops the report nor changes the state; the caller does that.
int32_t wifi_rf_test_app_thread_callback(void* context) {
  vexu_assert(context != NULL);
  WifiRfTestApp* app = static_cast<WifiRfTestApp*>(context);
  while (!app->exit) {
    VexuString* text = nullptr;
    if (vexu_message_queue_get(app->texts, &text, vexu_ms_to_ticks(kStatusPollMs)) == VexuStatusOk) {
      cli_shell_notification_print(app->shell, text);
      vexu_string_free(text);
    }
    bool done = false;
    sl_status_t failed = SL_STATUS_OK;
    {
      Locked lock(app);
      // The handler stores the last text and raises the count under the same lock, so once this is
      // true the summary is ready for drain_texts. For 10 reports the count to reach is 11. The
      // sum is made in 32 bits, so the largest request, 65535, gives 65536 instead of wrapping to
      // 0.
      const bool all_in = app->stats_count == static_cast<uint32_t>(app->max_receive_stats_count) + 1;
      failed = app->callback_status != SL_STATUS_OK && app->callback_status != SL_STATUS_IN_PROGRESS
                   ? app->callback_status
                   : SL_STATUS_OK;
      done = (all_in && app->callback_status != SL_STATUS_IN_PROGRESS) || failed != SL_STATUS_OK;
    }
    if (!done) continue;
    // Prints what is left in order: the queued texts, the note about dropped ones, then the
    // summary. One loop pass takes only a single text from the queue, so several may still be
    // waiting here.
    drain_texts(app, true);
    // A failed report ends the test instead of leaving it waiting for ever.
    if (failed != SL_STATUS_OK) {
      tool_notify(app->shell, TOOL_RED "Statistics report failed: 0x%lX" TOOL_RESET, (unsigned long)failed);
    }
    (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
    set_state(app, WifiTestStateIdle);
    // Said once the report has stopped: a command that follows finds the
    // tool idle.
    tool_notify(app->shell, "Stop Statistics Report");
    break;
  }
  {
    // This cannot wipe the counters of a new test, although the state may already be Idle: rx
    // joins this thread before it sets them up.
    Locked lock(app);
    app->stats_count = 0;
    app->callback_status = SL_STATUS_OK;
    app->total_crc_pass = app->total_crc_fail = 0;
    app->pass_avg = app->fail_avg = 0;
  }
  VEXU_LOG_I(kTag, "Stop");
  return 0;
}

}  // extern "C"
