// The radio test and calibration calls: each one a command to the network
// processor's radio, logged with its parameters.
#include <cstddef>

#include "sim/nwp_wifi_rf.h"
#include "sl_si91x_host.h"
#include "sl_si91x_radio_test.h"

namespace rf = sim::nwp::rf;

static_assert(sizeof(sl_wifi_async_stats_response_t) == rf::kStatsRecordSize);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_pass) == 4);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_fail) == 6);
static_assert(offsetof(sl_wifi_async_stats_response_t, cal_rssi) == 12);
static_assert(SL_WIFI_STATS_ASYNC_EVENT == rf::kStatsEvent);

extern "C" {

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info) {
  if (info == nullptr) return SL_STATUS_NULL_POINTER;
  rf::TransmitTest test;
  test.enable = info->enable;
  test.power = info->power;
  test.rate = static_cast<uint16_t>(info->rate);
  test.length = info->length;
  test.mode = info->mode;
  test.channel = info->channel;
  return sli_si91x::run("sl_si91x_transmit_test_start",
                        sli_si91x::fmt("mode=%u ch=%u pwr=%u rate=%u len=%u", test.mode, test.channel, test.power,
                                       test.rate, test.length),
                        [test] { return rf::transmit_start(test); });
}

sl_status_t sl_si91x_transmit_test_stop(void) {
  return sli_si91x::run("sl_si91x_transmit_test_stop", std::string(), [] { return rf::transmit_stop(); });
}

sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration) {
  if (frequency_calibration == nullptr) return SL_STATUS_NULL_POINTER;
  const int32_t khz = frequency_calibration->frequency_offset_in_khz;
  return sli_si91x::run("sl_si91x_frequency_offset", sli_si91x::fmt("khz=%d", khz),
                        [khz] { return rf::frequency_offset(khz); });
}

sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_write) {
  rf::Calibration values;
  values.flags = calib_write.flags;
  for (int i = 0; i < 3; ++i) values.gain_offset[i] = calib_write.gain_offset[i];
  values.xo_ctune = calib_write.xo_ctune;
  values.gain_offset_ch14 = calib_write.gain_offset_ch14;
  const uint8_t target = calib_write.target;
  return sli_si91x::run("sl_si91x_calibration_write",
                        sli_si91x::fmt("target=%u flags=0x%X gain=%d/%d/%d xo_ctune=%d ch14=%d", target,
                                       static_cast<unsigned>(values.flags), values.gain_offset[0],
                                       values.gain_offset[1], values.gain_offset[2], values.xo_ctune,
                                       values.gain_offset_ch14),
                        [target, values] { return rf::calibration_write(target, values); });
}

sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target, sl_si91x_calibration_read_t* read) {
  if (read == nullptr) return SL_STATUS_NULL_POINTER;
  const uint8_t which = target.target;
  return sli_si91x::run("sl_si91x_calibration_read", sli_si91x::fmt("target=%u", which), [which, read] {
    rf::Calibration values;
    sim::nwp::Status status = rf::calibration_read(which, &values);
    if (status != sim::nwp::kOk) return status;
    *read = {};
    read->target = which;
    for (int i = 0; i < 3; ++i) read->gain_offset[i] = values.gain_offset[i];
    read->xo_ctune = values.xo_ctune;
    read->gain_offset_ch14 = values.gain_offset_ch14;
    return status;
  });
}

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset) {
  if (evm_offset == nullptr) return SL_STATUS_NULL_POINTER;
  const uint8_t index = evm_offset->evm_index;
  const int8_t offset = evm_offset->evm_offset_val;
  return sli_si91x::run("sl_si91x_evm_offset", sli_si91x::fmt("index=%u offset=%d", index, offset),
                        [index, offset] { return rf::evm_offset(index, offset); });
}

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write) {
  if (evm_write == nullptr) return SL_STATUS_NULL_POINTER;
  rf::EvmWrite values;
  values.flags = evm_write->flags;
  values.offset_11b = evm_write->evm_offset_11B;
  values.offset_11g_6m_24m = evm_write->evm_offset_11G_6M_24M_11N_MCS0_MCS2;
  values.offset_11g_36m_54m = evm_write->evm_offset_11G_36M_54M_11N_MCS3_MCS7;
  values.offset_11n_mcs0 = evm_write->evm_offset_11N_MCS0;
  values.offset_11n_mcs7 = evm_write->evm_offset_11N_MCS7;
  const uint8_t target = evm_write->target;
  return sli_si91x::run("sl_si91x_evm_write",
                        sli_si91x::fmt("target=%u flags=0x%X 11b=%u 11g_6m_24m=%u 11g_36m_54m=%u 11n_mcs0=%u "
                                       "11n_mcs7=%u",
                                       target, static_cast<unsigned>(values.flags), values.offset_11b,
                                       values.offset_11g_6m_24m, values.offset_11g_36m_54m, values.offset_11n_mcs0,
                                       values.offset_11n_mcs7),
                        [target, values] { return rf::evm_write(target, values); });
}

sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data) {
  if (dpd_calib_data == nullptr) return SL_STATUS_NULL_POINTER;
  const int8_t index = dpd_calib_data->dpd_power_index;
  return sli_si91x::run("sl_si91x_dpd_calibration", sli_si91x::fmt("power_index=%d", index),
                        [index] { return rf::dpd_calibration(index); });
}

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
  return sli_si91x::run("sl_wifi_set_antenna",
                        sli_si91x::fmt("interface=0x%X antenna=%u", static_cast<unsigned>(interface),
                                       static_cast<unsigned>(antenna)),
                        [antenna] { return rf::set_antenna(antenna); });
}

sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel) {
  return sli_si91x::run("sl_wifi_start_statistic_report",
                        sli_si91x::fmt("interface=0x%X ch=%u", static_cast<unsigned>(interface), channel),
                        [channel] { return rf::stats_start(channel); });
}

sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
  return sli_si91x::run("sl_wifi_stop_statistic_report",
                        sli_si91x::fmt("interface=0x%X", static_cast<unsigned>(interface)),
                        [] { return rf::stats_stop(); });
}

}  // extern "C"
