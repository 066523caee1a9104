// wifi_calibration through the shell over the link: its start (continuous
// wave after a brief continuous transmission), the commands' texts and
// bounds, calibration values kept by the radio and read back, the
// pre-distortion sequence, and the main processor's Scan and Connect after
// the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_session.h"

namespace e2e {
namespace {

// Ends with the tool's first prompt, so one comparison in enter covers the banner and the prompt
// together.
const std::string kCalibrationBanner =
    "+-------------------------------------+\r\n"
    "| Welcome to Wi-Fi calibration shell! |\r\n"
    "+-------------------------------------+\r\n"
    "\r\n"
    "Read the manual: " WIFI_CALIBRATION_MANUAL_URL_1
    "\r\n"
    "Read the manual: " WIFI_CALIBRATION_MANUAL_URL_2
    "\r\n"
    "Read the manual: " WIFI_CALIBRATION_MANUAL_URL_3
    "\r\n"
    "\r\nwifi_calibration>: ";
// Passed to the devices whose tests scan and connect; the pre-distortion test does neither and
// starts without it.
const char kNetworks[] = "ap add ssid=Home security=wpa2 passphrase=correct_horse channel=6 rssi=-42\n";
// Follows both set_rate errors, the unknown variant and the missing argument. Output is compared
// exactly, so the double spaces count.
const std::string kRates =
    "available variants:  1  2  5.5  11  6  9  12  18  24  36  48  54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5  MCS6  "
    "MCS7  MCS7_SG\r\n";

// The text as it appears over the input line: the cursor goes back to column 1, the coloured tag
// and text overwrite the prompt, and the final erase clears what is left of it.
std::string notification(const std::string& text) {
  return "\033[1G\033[96m[wifi_calibration]\033[0m " + text + "\033[0m\033[0K\r\n";
}

// The calls the processor logged since the last clear, as "NAME PARAMS".
std::vector<std::string> calls(ToolDevice& device) {
  // The reply is split at " | " and each piece is cut at " -> ", which drops the status: "nwp
  // calls A x=1 -> 0x0 | B -> 0x0" gives "A x=1" and "B". An empty log leaves nothing after the
  // prefix, so the result is empty. A reply shorter than the prefix makes substr throw.
  std::string log = device.board().command("nwp calls?");
  std::vector<std::string> out;
  log = log.substr(std::string("nwp calls").size());
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find(" | ", at);
    // Only the first piece still has the space that followed "nwp calls"; later ones start right
    // behind their separator.
    std::string call = log.substr(at + (at == 0 ? 1 : 0), (end == std::string::npos ? log.size() : end) - at);
    out.push_back(call.substr(0, call.find(" -> ")));
    if (end == std::string::npos) break;
    at = end + 3;
  }
  return out;
}

// Keeps both starts and stops, in log order, so that a whole sequence can be compared without the
// processor's other calls getting in between. The rfind at position 0 is a prefix test.
std::vector<std::string> transmit_calls(ToolDevice& device) {
  std::vector<std::string> out;
  for (const std::string& call : calls(device)) {
    if (call.rfind("sl_si91x_transmit_test", 0) == 0) out.push_back(call);
  }
  return out;
}

// Enters the tool and waits for its start to finish.
void enter(ToolDevice& device) {
  EXPECT_EQ(device.enter("wifi_calibration", "wifi_calibration"), "wifi_calibration\r\n" + kCalibrationBanner);
  // The start goes on after the first prompt is printed, so its end has to be awaited before the
  // call log or the radio's state means anything.
  const std::string start = device.wait_for("Transmit test started\033[0m\033[0K\r\n");
  EXPECT_EQ(start.rfind(notification("Wi-Fi initialization successful"), 0), 0u) << mainproc::quoted(start);
  // The prompt is redrawn after the notification. "wifi_calibration>: " has 19 characters, hence
  // the cursor at column 20. Waiting for it here keeps the redraw out of the next command's
  // output.
  device.wait_for("wifi_calibration>: \033[0K\033[20G");
}

TEST(WifiCalibrationTool, CommandsChangeTheTransmissionAndKeepCalibration) {
  ToolDevice device({}, kNetworks);
  // Connecting before the tool runs makes the same check at the end show that the processor came
  // back from the tool, not merely that it started.
  expect_scan_and_connect(device);
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  enter(device);
  // Mode 1 is the continuous transmission and mode 2 the continuous wave it settles in, numbered
  // as in the set_mode usage line; power 12 is the default that set_power names.
  EXPECT_EQ(transmit_calls(device),
            (std::vector<std::string>{"sl_si91x_transmit_test_start mode=1 ch=1 pwr=12 rate=139 len=30",
                                      "sl_si91x_transmit_test_stop",
                                      "sl_si91x_transmit_test_start mode=2 ch=1 pwr=12 rate=139 len=30"}));
  // 0x8 is the transmit test mode. The space after it keeps a longer value such as 0x80 from
  // matching.
  EXPECT_NE(device.board().command("nwp state?").find("oper_mode=0x8 "), std::string::npos);

  struct Case {
    std::string line;
    std::string out;
  };
  // The order matters: all lines run in one session and later ones build on values set earlier.
  // The bounds are probed from just outside: 0 and 14 around channels 1-13, and 1, 19 and 126
  // around powers 2-18 and 127.
  const Case cases[] = {
      {"set_channel 0", "Invalid channel number\r\n"},
      {"set_channel 14", "Invalid channel number\r\n"},
      {"set_channel x", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n"},
      {"set_power 1", "Invalid power value\r\n"},
      {"set_power 19", "Invalid power value\r\n"},
      {"set_power 126", "Invalid power value\r\n"},
      {"set_power", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
      {"set_mode 5", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
      {"set_mode", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
      {"set_rate 7", "\033[31munrecognized variant\033[0m\r\n" + kRates},
      {"set_rate", "\033[31mexpected string argument\033[0m\r\n" + kRates},
      {"sl_freq_offset x", "sl_freq_offset <freq_offset_in_KHz>\r\n"},
      {"sl_freq_offset -25", "Frequency offset correction successful\r\n"},
      // A number is the whole word, and nothing follows the last one: the
      // usage line, and nothing reaches the processor.
      {"sl_freq_offset 1.5", "sl_freq_offset <freq_offset_in_KHz>\r\n"},
      {"sl_freq_offset 5 6", "sl_freq_offset <freq_offset_in_KHz>\r\n"},
      {"set_power 12x", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
      {"set_channel 6 7", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n"},
      {"set_mode 2 2", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
      {"sl_calib_write 1 6 0 0 0 90 4 5",
       "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> "
       "<gain_offset_high> <xo_ctune> <gain_offset_ch14>\r\n"},
      {"sl_evm_offset 2 -3x", "sl_evm_offset <index> <evm_offset>\r\n"},
      {"sl_evm_write 1 2 3 4 5 6 7 8",
       "sl_evm_write <target> <flags> <evm_offset_11B> "
       "<evm_offset_11G_36M_54M_11N_MCS3_MCS7> <evm_offset_11G_6M_24M_11N_MCS0_MCS2> "
       "<evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r\n"},
      {"sl_calib_write 1 6",
       "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> "
       "<gain_offset_high> <xo_ctune> <gain_offset_ch14>\r\n"},
      {"sl_calib_write 1 6 1 -2 3 90 4",
       "Calibration data write successful\r\nCalibration data read successful\r\n"
       "target 1, gain_offset_low:1, gain_offset_2:-2, gain_offset_3:3,xo_tune:90,gain_offset_ch14:4\r\n"},
      // Without the last two values the earlier ones stay.
      {"sl_calib_write 1 6 0 0 0",
       "Calibration data write successful\r\nCalibration data read successful\r\n"
       "target 1, gain_offset_low:0, gain_offset_2:0, gain_offset_3:0,xo_tune:90,gain_offset_ch14:4\r\n"},
      {"sl_evm_offset 2", "sl_evm_offset <index> <evm_offset>\r\n"},
      {"sl_evm_offset 2 -3", "Transmit test stopped\r\nEVM offset correction successful\r\nTransmit test started\r\n"},
      {"sl_evm_write 1 2 3 4 5 6 7", "EVM offset correction successful\r\n"},
      {"sl_evm_write 1 2 3",
       "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
       "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(device.run(c.line), c.out) << c.line;
  // What the radio holds after all the cases, so a refused line that had got through would show
  // here: the offset is still -25 although "1.5" and "5 6" were tried after it.
  const std::string rf = device.board().command("rf state?");
  EXPECT_NE(rf.find("frequency_offset=-25"), std::string::npos) << rf;
  // A mix of two writes: the gains 0/0/0 come from the second, while 90 and 4 remain from the
  // first, which gave all seven values.
  EXPECT_NE(rf.find("calibration1=flags:0x6,gain:0/0/0,xo_ctune:90,ch14:4"), std::string::npos) << rf;
  EXPECT_NE(rf.find("evm_offset2=-3"), std::string::npos) << rf;
  // Read in the order of the usage line: 11B, 36M-54M, 6M-24M, MCS0, MCS7.
  EXPECT_NE(rf.find("evm1=flags:0x2,3/5/4/6/7"), std::string::npos) << rf;
  // The second write has replaced these gains in the radio, so only the call log can still show
  // that 1/-2/3 arrived, sign included. The log must not be cleared before this point.
  EXPECT_NE(device.board()
                .command("nwp calls?")
                .find("sl_si91x_calibration_write target=1 flags=0x6 gain=1/-2/3 xo_ctune=90 ch14=4 -> 0x0"),
            std::string::npos);

  // A change restarts the transmission after a brief continuous one.
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  // Each of the three commands makes four calls: stop, start in mode 1, stop, start in mode 2. The
  // settings add up: 5.5 becomes rate=4 and stays for the next two commands, and power 127 stays
  // for channel 13. The first start still has ch=1 pwr=12, so the refused channels and powers
  // above changed nothing.
  EXPECT_EQ(device.run("set_rate 5.5"), "Transmit test started\r\nRate set\r\n");
  EXPECT_EQ(device.run("set_power 127"), "Transmit test started\r\n");
  EXPECT_EQ(device.run("set_channel 13"), "Transmit test started\r\n");
  EXPECT_EQ(transmit_calls(device),
            (std::vector<std::string>{
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=1 ch=1 pwr=12 rate=4 len=30",
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=2 ch=1 pwr=12 rate=4 len=30",
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=1 ch=1 pwr=127 rate=4 len=30",
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=2 ch=1 pwr=127 rate=4 len=30",
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=1 ch=13 pwr=127 rate=4 len=30",
                "sl_si91x_transmit_test_stop", "sl_si91x_transmit_test_start mode=2 ch=13 pwr=127 rate=4 len=30"}));

  // Failures of the processor, with their statuses.
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_frequency_offset 0x21 1"), "ok");
  EXPECT_EQ(device.run("sl_freq_offset 5"), "Frequency offset correction failed: 0x21\r\n");
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_calibration_write 0x21 1"), "ok");
  EXPECT_EQ(device.run("sl_calib_write 1 6 0 0 0"), "Calibration data write failed: 0x21\r\n");
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_transmit_test_start 0x2 1"), "ok");
  // The armed failure is spent on this command. The next set_mode succeeds, which shows that a
  // failed start does not block the tool, and leaves a transmission running for the exit to stop.
  EXPECT_EQ(device.run("set_mode 3"), "Transmit test start failed: 0x2\r\n");
  EXPECT_EQ(device.run("set_mode 2"), "Transmit test started\r\n");

  // Leaving stops the transmission and hands the processor back.
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  const std::vector<std::string> at_exit = calls(device);
  // Must be an ASSERT, since the lines below index the vector. More calls may follow the first
  // three, but these have to come in this order: transmission stopped, processor shut down, then
  // started again.
  ASSERT_GE(at_exit.size(), 3u);
  EXPECT_EQ(at_exit[0], "sl_si91x_transmit_test_stop");
  EXPECT_EQ(at_exit[1], "sl_wifi_deinit");
  EXPECT_EQ(at_exit[2].rfind("sl_wifi_init ", 0), 0u);
  EXPECT_EQ(device.board().command("rf state?").rfind("rf idle", 0), 0u);
  expect_scan_and_connect(device);
}

TEST(WifiCalibrationTool, AFailedStartLeavesCommandsWithoutState) {
  ToolDevice device({}, kNetworks);
  // An answered scan means the processor is already up, so the single failure armed next is left
  // for the tool's own sl_wifi_init.
  EXPECT_EQ(device.wifi().scan(kWait).status, 0);
  ASSERT_EQ(device.board().command("nwp fail sl_wifi_init 0x21 1"), "ok");
  // The enter helper does not fit here: it waits for "Transmit test started", which a failed start
  // does not print.
  EXPECT_EQ(device.enter("wifi_calibration", "wifi_calibration"), "wifi_calibration\r\n" + kCalibrationBanner);
  device.wait_for(notification("Failed to start Wi-Fi client interface: 0x21"));
  device.wait_for("wifi_calibration>: \033[0K\033[20G");
  // Channel 3 is within bounds, so the refusal comes from the missing start and not from the
  // argument check.
  EXPECT_EQ(device.run("set_channel 3"), "\033[31mCalibration not started\033[0m\r\n");
  EXPECT_EQ(device.run("sl_process_dpd_calibration"), "\033[31mCalibration not started\033[0m\r\n");
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  // The processor has to be handed back even though the tool never got it running.
  expect_scan_and_connect(device);
}

TEST(WifiCalibrationTool, PreDistortionRunsOverSixChannels) {
  ToolDevice device;
  enter(device);
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  // The tool's start left a wave transmitting, so the sequence begins with a stop before its first
  // channel.
  std::string expected = "Transmit command stopped\r\n";
  // The tool prints channels in hexadecimal: "b" is 11 and "d" is 13, as the ch= values in the
  // call log below confirm.
  for (const char* channel : {"1", "3", "6", "8", "b", "d"}) {
    expected += std::string("Transmit command started with channel num ") + channel +
                "\r\nTransmit command stopped\r\ncalib val collect\r\n";
  }
  // Inserting at the end appends: this line comes once, after the last channel.
  expected.insert(expected.size(), "calib-write pass\r\n");
  expected += "DPD calibration successful\r\n";
  EXPECT_EQ(device.run("sl_process_dpd_calibration"), expected);
  std::vector<std::string> channels;
  for (const std::string& call : calls(device)) {
    // Cutting from "ch=" leaves out the mode and keeps channel, power, rate and length. Power 12
    // and rate 139 are those of the tool's start, so the sequence changes only the channel and the
    // length stays 30.
    if (call.rfind("sl_si91x_transmit_test_start", 0) == 0) channels.push_back(call.substr(call.find("ch=")));
  }
  EXPECT_EQ(channels, (std::vector<std::string>{"ch=1 pwr=12 rate=139 len=30", "ch=3 pwr=12 rate=139 len=30",
                                                "ch=6 pwr=12 rate=139 len=30", "ch=8 pwr=12 rate=139 len=30",
                                                "ch=11 pwr=12 rate=139 len=30", "ch=13 pwr=12 rate=139 len=30"}));
  // A single write with flags 0x100 ends the sequence; its gain, xo_ctune and ch14 fields are all
  // zero.
  const std::string log = device.board().command("nwp calls?");
  EXPECT_NE(log.find("sl_si91x_calibration_write target=1 flags=0x100 gain=0/0/0 xo_ctune=0 ch14=0 -> 0x0"),
            std::string::npos);
  // One run for each of the six channels.
  EXPECT_NE(device.board().command("rf state?").find("dpd_runs=6"), std::string::npos);
  // The transmission stays stopped, on channel 13.
  EXPECT_EQ(
      device.board().command("rf state?").rfind("rf idle enable=1 power=12 rate=139 length=30 mode=2 channel=13", 0),
      0u);
}

}  // namespace
}  // namespace e2e
