// The "wifi_calibration" shell command: factory radio calibration. A nested
// shell boots the network processor in its transmit-test mode, keeps a
// continuous-wave test transmission running, and offers commands that change
// the transmission (mode, channel, power, rate) and write calibration values
// (gain offsets and crystal tuning, frequency offset, EVM offsets,
// pre-distortion).
#pragma once

#include "cli/shell/cli_shell.h"
#include "sl_si91x_radio_test.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

typedef enum : uint8_t {
  CalibStateIdle = 0,
  CalibStateTx = 1,  // a test transmission is running
} CalibState;

typedef struct {
  VexuString* msg;
  CliShell* shell;
  sl_si91x_calibration_read_t target;  // the read-back request
  sl_si91x_calibration_read_t calib_read_pkt;
  sl_si91x_calibration_write_t calib_pkt;
  sl_si91x_freq_offset_t freq_calib_pkt;
  sl_si91x_evm_offset_t evm_offset_pkt;
  sl_si91x_evm_write_t evm_write_pkt;
  sl_si91x_get_dpd_calib_data_t dpd_calib_pkt;
  CalibState state;
} CalibApp;

void wifi_calibration_command(PipeSide* pipe, VexuString* args, void* context);
void wifi_calibration_motd(void* context);
CalibApp* calibration_app_start(CliShell* shell);
void calibration_app_stop(CalibApp* app);
// Restarts the test transmission with the current parameters (after a brief
// continuous transmission); false after a failed step.
bool calibration_app_flow_transmit_tx(CalibApp* app);

VEXU_EXTERN_C_END
