// The "wifi_calibration" tool. It takes the network processor over from the
// Wi-Fi service for the life of its shell and hands it back at the end.
#include "wifi_calibration/wifi_calibration.h"

#include <stdio.h>
#include <string.h>

#include "sl_net.h"
#include "tool_kit/tool_kit.h"
#include "tool_kit/tool_wifi_rates.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/vexu_string.h"

namespace {

// Opens a nested shell whose commands change the radio's offsets and test transmission, and write
// calibration data, while the tool holds the network processor. The command thread starts the
// shell first, then boots the processor and publishes the CalibApp through an atomic slot; until
// then the commands only report that calibration has not started. The parameters in tx_test_info
// are shared by all transmissions: a set_* command changes one field and then restarts the test.
// CalibApp.state records whether a transmission runs, and the teardown relies on it to decide
// whether to stop one. On exit the state is withdrawn and freed before the processor goes back to
// its services.
constexpr const char* kTag = "Calibration";
constexpr uint32_t kStepMs = 200;
constexpr uint32_t kDpdStepMs = 1000;
constexpr uint16_t kModeContinuous = 1;
constexpr uint16_t kModeContinuousWave = 2;
// Highest index that set_mode accepts; keep it in step with the list in print_mode_usage.
constexpr uint16_t kModeMax = 4;

// The order matters: dpd_channel runs once for each entry, and the last one also triggers the
// write to flash.
constexpr uint8_t channel_sel[] = {1, 3, 6, 8, 11, 13};

// Its rate codes end up in tx_test_info.rate, whose initial value 139 is the row "6".
constexpr ToolOption calib_rate_options[] = {TOOL_WIFI_RATE_OPTIONS};

const sl_wifi_device_configuration_t calibration_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {8, 0, 6, 4, 0x80000000, 0x28440000, 0, 0x80000000, 0, 0, 0},
    {0, 0, 0},
    0,
    0,
};

// The test transmission's parameters: kept for the whole run of the program,
// also across runs of the tool.
sl_wifi_request_tx_test_info_t tx_test_info = {1, 12, 139, 30, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// ---- arguments ----

// Decimal numbers separated by blanks, read one after another; the first
// error is kept. A number is a whole word: "1.5" or "12x" is an error.
class Numbers {
 public:
  // Reads straight from the string's own buffer, so args must stay alive and unchanged while the
  // object is used. The cast is there because strint moves a plain char pointer.
  explicit Numbers(VexuString* args) : at_(const_cast<char*>(vexu_string_get_cstr(args))) {}
  // Once a read has failed, later ones do nothing. In "1 2x 3" the 1 is read, the 2 stops at the x
  // and marks the error, and the 3 is never looked at. Earlier fields are already written by then,
  // which is why the commands parse into a local copy and store it only after done().
  template <typename T>
  Numbers& read(T* out) {
    if (ok_) ok_ = parse(out) == StrintParseNoError && (*at_ == '\0' || blank(*at_));
    return *this;
  }
  bool ok() const { return ok_; }
  // Whether anything but blanks follows what was read.
  bool more() const {
    // Only looks ahead and leaves at_ alone, so a read can still follow. Trailing blanks do not
    // count as more input.
    const char* p = at_;
    while (blank(*p)) ++p;
    return *p != '\0';
  }
  // Every number read, and nothing after the last.
  bool done() const { return ok_ && !more(); }

 private:
  static bool blank(char c) { return c == ' ' || c == '\t'; }
  // The overload is picked by the type of the destination field, which thereby sets the accepted
  // range. A field of a type not listed here needs an overload of its own, or the read does not
  // compile.
  StrintParseError parse(uint8_t* out) { return strint_to_uint8(at_, &at_, out, 10); }
  StrintParseError parse(int8_t* out) { return strint_to_int8(at_, &at_, out, 10); }
  StrintParseError parse(uint16_t* out) { return strint_to_uint16(at_, &at_, out, 10); }
  StrintParseError parse(uint32_t* out) { return strint_to_uint32(at_, &at_, out, 10); }
  StrintParseError parse(int32_t* out) { return strint_to_int32(at_, &at_, out, 10); }
  char* at_;
  bool ok_ = true;
};

void line(const char* text) { printf("%s\r\n", text); }

// On null the message has already been printed, so a command just returns.
CalibApp* app_of(void* context) {
  return static_cast<CalibApp*>(tool_app_slot_get(context, "Calibration not started"));
}

sl_status_t transmit_start(CalibApp* app) {
  sl_status_t status = sl_si91x_transmit_test_start(&tx_test_info);
  // The state changes only when the processor accepted the call. After a failed start or stop it
  // still names the last confirmed situation, which free_app depends on.
  if (status == SL_STATUS_OK) app->state = CalibStateTx;
  return status;
}

sl_status_t transmit_stop(CalibApp* app) {
  sl_status_t status = sl_si91x_transmit_test_stop();
  if (status == SL_STATUS_OK) app->state = CalibStateIdle;
  return status;
}

void print_mode_usage() {
  printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
}

// ---- the nested shell's commands ----

void restart(CalibApp* app) {
  // The failure message is printed inside the flow, so only success needs a line here.
  if (calibration_app_flow_transmit_tx(app)) line("Transmit test started");
}

void sl_freq_offset(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  int32_t offset = 0;
  if (!Numbers(args).read(&offset).done()) {
    line("sl_freq_offset <freq_offset_in_KHz>");
    return;
  }
  // Stored in the app because the SDK call takes a pointer to the packet. The running transmission
  // is not stopped for this correction.
  app->freq_calib_pkt.frequency_offset_in_khz = offset;
  sl_status_t status = sl_si91x_frequency_offset(&app->freq_calib_pkt);
  if (status == SL_STATUS_OK) {
    line("Frequency offset correction successful");
  } else {
    printf("Frequency offset correction failed: 0x%lx\r\n", (unsigned long)status);
  }
}

void sl_calib_write(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  // A copy of the last accepted record: fields left out of the command keep their earlier values,
  // and a usage error changes nothing.
  sl_si91x_calibration_write_t record = app->calib_pkt;
  Numbers numbers(args);
  numbers.read(&record.target).read(&record.flags);
  for (int8_t& offset : record.gain_offset) numbers.read(&offset);
  // The last two numbers are optional, but only as a pair. "1 6 0 0 0" has nothing more to read
  // and keeps xo_ctune, 80 at first; "1 6 0 0 0 70" fails on the missing seventh number and prints
  // the usage.
  if (numbers.ok() && numbers.more()) numbers.read(&record.xo_ctune).read(&record.gain_offset_ch14);
  if (!numbers.done()) {
    line(
        "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> <xo_ctune> "
        "<gain_offset_ch14>");
    return;
  }
  app->calib_pkt = record;
  sl_status_t status = sl_si91x_calibration_write(app->calib_pkt);
  if (status != SL_STATUS_OK) {
    printf("Calibration data write failed: 0x%lx\r\n", (unsigned long)status);
    return;
  }
  line("Calibration data write successful");
  // Reads back from the same target that was just written, so that the printed values show what
  // this write left there.
  app->target.target = app->calib_pkt.target;
  status = sl_si91x_calibration_read(app->target, &app->calib_read_pkt);
  if (status != SL_STATUS_OK) {
    printf("Calibration data read failed: 0x%lx\r\n", (unsigned long)status);
    return;
  }
  line("Calibration data read successful");
  const sl_si91x_calibration_read_t& r = app->calib_read_pkt;
  printf("target %d, gain_offset_low:%d, gain_offset_2:%d, gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
         r.target, r.gain_offset[0], r.gain_offset[1], r.gain_offset[2], r.xo_ctune, r.gain_offset_ch14);
}

void sl_evm_offset(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  // Copied so that a usage error leaves the stored packet as it was.
  sl_si91x_evm_offset_t offset = app->evm_offset_pkt;
  if (!Numbers(args).read(&offset.evm_index).read(&offset.evm_offset_val).done()) {
    line("sl_evm_offset <index> <evm_offset>");
    return;
  }
  app->evm_offset_pkt = offset;
  // The offset is applied between a stop and a start, so the transmission resumes with the same
  // tx_test_info. If the stop fails, the offset is not sent; if the offset itself fails, the
  // function returns with the transmission stopped and the state idle.
  sl_status_t status = transmit_stop(app);
  if (status != SL_STATUS_OK) {
    printf("Transmit test stop failed: 0x%lx\r\n", (unsigned long)status);
    return;
  }
  line("Transmit test stopped");
  status = sl_si91x_evm_offset(&app->evm_offset_pkt);
  if (status != SL_STATUS_OK) {
    printf("EVM offset correction failed: 0x%lx\r\n", (unsigned long)status);
    return;
  }
  line("EVM offset correction successful");
  status = transmit_start(app);
  if (status != SL_STATUS_OK) {
    printf("Transmit test start failed: 0x%lx\r\n", (unsigned long)status);
    return;
  }
  line("Transmit test started");
}

void sl_evm_write(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  // Starts from the last accepted record, though all seven numbers are required: fewer or more
  // print the usage and leave the stored record alone.
  sl_si91x_evm_write_t record = app->evm_write_pkt;
  // In the order of the usage line.
  if (!Numbers(args)
           .read(&record.target)
           .read(&record.flags)
           .read(&record.evm_offset_11B)
           .read(&record.evm_offset_11G_36M_54M_11N_MCS3_MCS7)
           .read(&record.evm_offset_11G_6M_24M_11N_MCS0_MCS2)
           .read(&record.evm_offset_11N_MCS0)
           .read(&record.evm_offset_11N_MCS7)
           .done()) {
    line(
        "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
        "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>");
    return;
  }
  app->evm_write_pkt = record;
  sl_status_t status = sl_si91x_evm_write(&app->evm_write_pkt);
  if (status == SL_STATUS_OK) {
    line("EVM offset correction successful");
  } else {
    printf("EVM offset correction failed: 0x%lx\r\n", (unsigned long)status);
  }
}

// One channel of the pre-distortion calibration; the status of a failed step.
sl_status_t dpd_channel(CalibApp* app, uint8_t channel, bool last) {
  // Written to the shared parameters and not put back: after a complete run the channel is 13, and
  // later restarts use it until set_channel changes it.
  tx_test_info.channel = channel;
  sl_status_t status = transmit_start(app);
  if (status != SL_STATUS_OK) {
    printf("Transmit failed with channel num %lx\r\n", (unsigned long)status);
    return status;
  }
  printf("Transmit command started with channel num %x\r\n", channel);
  // Lets the transmission run for a second before it is stopped; the calibration call below comes
  // a further second after the stop.
  vexu_delay_ms(kDpdStepMs);
  status = transmit_stop(app);
  if (status != SL_STATUS_OK) {
    printf("Transmit failed to stop %lx\r\n", (unsigned long)status);
    return status;
  }
  line("Transmit command stopped");
  vexu_delay_ms(kDpdStepMs);
  status = sl_si91x_dpd_calibration(&app->dpd_calib_pkt);
  if (status != SL_STATUS_OK) {
    printf("rsi_calibration_dpd_failed %lx\r\n", (unsigned long)status);
    return status;
  }
  line("calib val collect");
  // The write happens once, after every channel in the list has been through its calibration call.
  // A failure on an earlier channel ends the loop, so nothing is written to flash then.
  if (last) {
    vexu_delay_ms(kDpdStepMs);
    // A fresh zeroed record with only the target and the DPD flag set, so the values held for
    // sl_calib_write neither go out with it nor change.
    sl_si91x_calibration_write_t record = {};
    record.target = SL_SI91X_CALIBRATION_TARGET_FLASH;
    record.flags = SL_SI91X_CALIBRATION_FLAG_DPD;
    status = sl_si91x_calibration_write(record);
    if (status != SL_STATUS_OK) {
      printf("rsi_calib_write failed with error %lx\r\n", (unsigned long)status);
      return status;
    }
    line("calib-write pass");
  }
  vexu_delay_ms(kDpdStepMs);
  return SL_STATUS_OK;
}

void sl_process_dpd_calibration(PipeSide*, VexuString*, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  // dpd_channel begins with a start of its own on each channel, so the test that normally runs has
  // to end first.
  sl_status_t status = transmit_stop(app);
  if (status != SL_STATUS_OK) {
    printf("Transmit failed to stop %lx\r\n", (unsigned long)status);
  } else {
    line("Transmit command stopped");
    // sizeof equals the number of entries because they are single bytes: six channels, with i = 5
    // (channel 13) as the last. Each channel waits three times one second and the last four times,
    // so a full run takes at least 19 seconds and blocks the command that long.
    for (size_t i = 0; i < sizeof channel_sel && status == SL_STATUS_OK; ++i) {
      status = dpd_channel(app, channel_sel[i], i + 1 == sizeof channel_sel);
    }
  }
  // Covers both ways to fail, the first stop and any channel. After success the transmission stays
  // stopped, because each channel ends with a stop.
  if (status == SL_STATUS_OK) {
    line("DPD calibration successful");
  } else {
    printf("DPD calibration failed: 0x%lx\r\n", (unsigned long)status);
  }
}

void set_mode(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  uint16_t mode = 0;
  // Only the modes the usage offers go to the processor.
  if (!Numbers(args).read(&mode).done() || mode > kModeMax) {
    print_mode_usage();
    return;
  }
  // Stored before the restart, because calibration_app_flow_transmit_tx takes the wanted mode from
  // here.
  tx_test_info.mode = mode;
  restart(app);
}

void set_channel(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t channel = 0;
  if (!Numbers(args).read(&channel).done()) {
    line("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz");
    return;
  }
  // A number that parses but lies outside 1 to 13 gets its own message; the usage line is for
  // input that does not parse. The old channel stays in effect in both cases.
  if (channel < 1 || channel > 13) {
    line("Invalid channel number");
    return;
  }
  tx_test_info.channel = channel;
  restart(app);
}

void set_power(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  uint8_t power = 0;
  if (!Numbers(args).read(&power).done()) {
    // The default shown is the current setting, so it follows earlier set_power commands.
    printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", tx_test_info.power);
    return;
  }
  // 127 is the one value accepted outside 2 to 18: 18 and 127 pass, 19 and 126 are refused.
  if ((power < 2 || power > 18) && power != 127) {
    line("Invalid power value");
    return;
  }
  tx_test_info.power = power;
  restart(app);
}

void set_rate(PipeSide*, VexuString* args, void* context) {
  CalibApp* app = app_of(context);
  if (app == nullptr) return;
  uint16_t rate = 0;
  // The lookup has printed its own error and the list of names, so there is nothing to add on
  // failure.
  if (!tool_option_read(args, calib_rate_options, ToolRedLineEndAfterReset, &rate)) return;
  tx_test_info.rate = rate;
  restart(app);
  line("Rate set");
}

constexpr ToolCommand kCommands[] = {
    {"sl_freq_offset", sl_freq_offset},
    {"sl_calib_write", sl_calib_write},
    {"sl_evm_offset", sl_evm_offset},
    {"sl_evm_write", sl_evm_write},
    {"sl_process_dpd_calibration", sl_process_dpd_calibration},
    {"set_mode", set_mode},
    {"set_channel", set_channel},
    {"set_power", set_power},
    {"set_rate", set_rate},
};

// The start's steps after the processor is up; false at the first failure.
bool start_transmission(CalibApp* app) {
  // Each start of the tool sets the mode anew, while channel, power and rate keep what an earlier
  // run left in tx_test_info.
  tx_test_info.mode = kModeContinuous;
  sl_status_t status = transmit_start(app);
  if (status != SL_STATUS_OK) {
    tool_notify(app->shell, "Transmit test start failed: 0x%lx", (unsigned long)status);
    return false;
  }
  VEXU_LOG_D(kTag, "Wi-Fi transmit CONTINUOUS_MODE started");
  vexu_delay_ms(kStepMs);
  // The continuous mode runs only for 200 ms as a first step, and the continuous wave is what
  // stays on. calibration_app_flow_transmit_tx repeats the same pattern on every restart.
  status = transmit_stop(app);
  if (status != SL_STATUS_OK) {
    tool_notify(app->shell, "Transmit test stop failed: 0x%lx", (unsigned long)status);
    return false;
  }
  VEXU_LOG_D(kTag, "Wi-Fi transmit CONTINUOUS_MODE stopped");
  vexu_delay_ms(kStepMs);
  tx_test_info.mode = kModeContinuousWave;
  status = transmit_start(app);
  if (status != SL_STATUS_OK) {
    tool_notify(app->shell, "Transmit test start failed: 0x%lx", (unsigned long)status);
    return false;
  }
  tool_notify(app->shell, "Transmit test started");
  VEXU_LOG_D(kTag, "Wi-Fi transmit started");
  return true;
}

void deinit_nwp() {
  sl_status_t status = sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE);
  if (status == SL_STATUS_OK) {
    VEXU_LOG_D(kTag, "Wi-Fi deinitialization successful");
  } else {
    VEXU_LOG_E(kTag, "Wi-Fi deinitialization failed: 0x%lx", (unsigned long)status);
  }
}

void free_app(CalibApp* app) {
  // The stop is sent only when a start was confirmed and no stop since. This also covers a start
  // sequence that broke off at its own stop, where the state is still CalibStateTx and the stop is
  // tried once more.
  if (app->state == CalibStateTx && sl_si91x_transmit_test_stop() == SL_STATUS_OK) {
    VEXU_LOG_D(kTag, "Wi-Fi transmit stopped");
  }
  // The string hangs off the struct, so it has to go first.
  vexu_string_free(app->msg);
  vPortFree(app);
}

}  // namespace

extern "C" {

void wifi_calibration_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ToolShell tool;
  ToolAppSlot slot;
  // stack: @shell-motd += wifi_calibration_motd
  tool_shell_open(&tool, pipe, wifi_calibration_motd, "wifi_calibration");
  // The commands get the address of the slot, not the app, which does not exist yet. The slot
  // lives on this stack frame, which outlasts the shell because the join and the close both happen
  // before the return.
  tool_shell_add_commands(&tool, kCommands, &slot);
  // Must run before calibration_app_start, which reports its progress through tool_notify on this
  // shell.
  tool_shell_start(&tool);
  tool_nwp_take_over();
  // A failed start leaves null in the slot. The shell stays open all the same, and its commands
  // answer "Calibration not started" until the user leaves.
  slot.app = calibration_app_start(tool.shell);
  tool_shell_join(&tool);
  // Emptied in the same step that fetches the pointer, so the slot never refers to an app that is
  // being freed.
  calibration_app_stop(static_cast<CalibApp*>(slot.app.exchange(nullptr)));
  // Comes after the stop, so the tool's own deinitialization is done before the Wi-Fi service
  // boots the processor again.
  tool_nwp_give_back();
  tool_shell_close(&tool);
}

void wifi_calibration_motd(void* context) {
  (void)context;
  line("+-------------------------------------+");
  line("| Welcome to Wi-Fi calibration shell! |");
  line("+-------------------------------------+");
  line("");
  line("Read the manual: " WIFI_CALIBRATION_MANUAL_URL_1);
  line("Read the manual: " WIFI_CALIBRATION_MANUAL_URL_2);
  line("Read the manual: " WIFI_CALIBRATION_MANUAL_URL_3);
}

CalibApp* calibration_app_start(CliShell* shell) {
  VEXU_LOG_I(kTag, "Starting");
  auto* app = static_cast<CalibApp*>(pvPortMalloc(sizeof(CalibApp)));
  // Zeroing gives every field not set below a defined value, such as the three gain offsets and
  // gain_offset_ch14. The commands later use these records as the starting point for their copies.
  memset(app, 0, sizeof *app);
  app->msg = vexu_string_alloc();
  app->shell = shell;
  app->target.target = 1;
  app->calib_pkt.target = 1;
  app->calib_pkt.flags = 6;
  app->calib_pkt.xo_ctune = 80;
  app->freq_calib_pkt.frequency_offset_in_khz = 30;
  app->evm_offset_pkt.evm_offset_val = 12;
  app->evm_offset_pkt.evm_index = 1;
  app->evm_write_pkt.target = 1;
  app->evm_write_pkt.flags = 2;
  app->evm_write_pkt.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = 10;
  app->dpd_calib_pkt.dpd_power_index = 127;
  app->state = CalibStateIdle;

  // Boots the processor with the tool's own configuration, so tool_nwp_take_over has to come first
  // to keep the services off it.
  sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &calibration_configuration, NULL, NULL);
  if (status != SL_STATUS_OK) {
    tool_notify(shell, "Failed to start Wi-Fi client interface: 0x%lx", (unsigned long)status);
    vexu_delay_ms(kStepMs);
  } else {
    tool_notify(shell, "Wi-Fi initialization successful");
    VEXU_LOG_D(kTag, "Wi-Fi initialization successful");
    // On success the app is returned with the continuous wave running and the state at
    // CalibStateTx.
    if (start_transmission(app)) return app;
  }
  // The stop sequence: nothing is left running, and there is no state.
  VEXU_LOG_I(kTag, "Stopping");
  // The order matters: free_app may still send a stop to the processor, so it has to run before
  // the interface is shut down. The interface is also deinitialized when sl_net_init itself
  // failed.
  free_app(app);
  deinit_nwp();
  return nullptr;
}

void calibration_app_stop(CalibApp* app) {
  // A start that failed has stopped everything already.
  if (app == nullptr) return;
  VEXU_LOG_I(kTag, "Stopping");
  free_app(app);
  deinit_nwp();
}

bool calibration_app_flow_transmit_tx(CalibApp* app) {
  // Remembers the wanted mode, because the shared field is set to continuous for the step in
  // between. With mode 2 set, the sequence is stop, start in mode 1, stop, start in mode 2, with
  // 200 ms between steps and so at least 600 ms in all.
  const uint16_t mode = tx_test_info.mode;
  sl_status_t status = transmit_stop(app);
  if (status == SL_STATUS_OK) {
    vexu_delay_ms(kStepMs);
    tx_test_info.mode = kModeContinuous;
    status = transmit_start(app);
  }
  // Each step runs only if the one before it succeeded, and the status of the first failure is
  // kept to the end.
  if (status == SL_STATUS_OK) {
    vexu_delay_ms(kStepMs);
    status = transmit_stop(app);
  }
  // Restored outside the status checks, so a failed step does not leave the continuous mode behind
  // as the user's choice.
  tx_test_info.mode = mode;
  if (status == SL_STATUS_OK) {
    vexu_delay_ms(kStepMs);
    status = transmit_start(app);
  }
  if (status != SL_STATUS_OK) {
    // Printed for a failure of any of the four steps, the stops included. app->state tells whether
    // a transmission was left running.
    printf("Transmit test start failed: 0x%lx\r\n", (unsigned long)status);
    return false;
  }
  return true;
}

}  // extern "C"
