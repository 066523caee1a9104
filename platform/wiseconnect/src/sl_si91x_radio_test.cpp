// The radio test and calibration calls: each one a command to the network
// processor's radio, logged with its parameters.
#include <cstddef>

#include "sim/nwp_link_wifi.h"
#include "sl_si91x_host.h"
#include "sl_si91x_radio_test.h"
#include "sim/nwp_calls.h"

namespace rf = sim::nwp::rf;

// The size has to equal the radio side's record size, and crc_pass, crc_fail and cal_rssi have to
// sit at bytes 4, 6 and 12. Adding or reordering a member stops the build here instead of shifting
// the values a callback reads.
static_assert(sizeof(sl_wifi_async_stats_response_t) == rf::kStatsRecordSize);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_pass) == 4);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_fail) == 6);
static_assert(offsetof(sl_wifi_async_stats_response_t, cal_rssi) == 12);
// sl_wifi_default_event_handler compares incoming events with rf::kStatsEvent, so the public event
// number must stay equal to it for reports to reach the statistics callbacks.
static_assert(SL_WIFI_STATS_ASYNC_EVENT == rf::kStatsEvent);

extern "C" {

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info) {
  if (info == nullptr) return SL_STATUS_NULL_POINTER;
  // The rate is cut to its low 16 bits, so only values up to 65535 go out unchanged.
  const uint16_t enable = info->enable, power = info->power, rate = static_cast<uint16_t>(info->rate);
  const uint16_t length = info->length, mode = info->mode, channel = info->channel;
  sim::nwp::Args args;
  // The order of the puts is the order in which the values cross. The log text below lists the
  // same values in another order, so neither is a guide for changing the other.
  args.put(enable).put(power).put(rate).put(length).put(mode).put(channel);
  return sli_si91x::send(sim::nwp::call::sl_si91x_transmit_test_start,
                         sli_si91x::fmt("mode=%u ch=%u pwr=%u rate=%u len=%u", mode, channel, power, rate, length),
                         std::move(args));
}

sl_status_t sl_si91x_transmit_test_stop(void) {
  // No arguments cross: the call id alone carries the request, and the empty string leaves the log
  // entry without parameters.
  return sli_si91x::send(sim::nwp::call::sl_si91x_transmit_test_stop, std::string());
}

sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration) {
  if (frequency_calibration == nullptr) return SL_STATUS_NULL_POINTER;
  const int32_t khz = frequency_calibration->frequency_offset_in_khz;
  sim::nwp::Args args;
  args.put(khz);
  return sli_si91x::send(sim::nwp::call::sl_si91x_frequency_offset, sli_si91x::fmt("khz=%d", khz), std::move(args));
}

// The request comes by value, so there is no null check as in the calls that take a pointer.
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_write) {
  const uint8_t target = calib_write.target;
  const uint32_t flags = calib_write.flags;
  // The gains are taken as signed bytes: -3 stays -3, while 200 would go out as -56.
  const int8_t gain[3] = {static_cast<int8_t>(calib_write.gain_offset[0]),
                          static_cast<int8_t>(calib_write.gain_offset[1]),
                          static_cast<int8_t>(calib_write.gain_offset[2])};
  const int8_t xo_ctune = calib_write.xo_ctune;
  const int8_t ch14 = calib_write.gain_offset_ch14;
  sim::nwp::Args args;
  // The three gains, xo_ctune and ch14 go out in the same order in which sl_si91x_calibration_read
  // takes them from its reply.
  args.put(target).put(flags).put(gain[0]).put(gain[1]).put(gain[2]).put(xo_ctune).put(ch14);
  return sli_si91x::send(sim::nwp::call::sl_si91x_calibration_write,
                         sli_si91x::fmt("target=%u flags=0x%X gain=%d/%d/%d xo_ctune=%d ch14=%d", target,
                                        static_cast<unsigned>(flags), gain[0], gain[1], gain[2], xo_ctune, ch14),
                         std::move(args));
}

sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target, sl_si91x_calibration_read_t* read) {
  if (read == nullptr) return SL_STATUS_NULL_POINTER;
  const uint8_t which = target.target;
  sim::nwp::Args args;
  args.put(which);
  sim::nwp::HostBytes reply;
  const sl_status_t status = sli_si91x::send(sim::nwp::call::sl_si91x_calibration_read,
                                             sli_si91x::fmt("target=%u", which), std::move(args), &reply);
  // On a failure or an empty reply *read keeps what the caller had in it, even if the status is
  // SL_STATUS_OK.
  if (status != SL_STATUS_OK || reply.empty()) return status;
  sim::nwp::Reader values(reply);
  *read = {};
  // The target is the one asked for, not one from the reply. The five signed values follow in the
  // order of the reply, and members not set here stay zero from the reset above.
  read->target = which;
  for (int i = 0; i < 3; ++i) read->gain_offset[i] = values.get<int8_t>();
  read->xo_ctune = values.get<int8_t>();
  read->gain_offset_ch14 = values.get<int8_t>();
  return status;
}

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset) {
  if (evm_offset == nullptr) return SL_STATUS_NULL_POINTER;
  const uint8_t index = evm_offset->evm_index;
  const int8_t offset = evm_offset->evm_offset_val;
  sim::nwp::Args args;
  args.put(index).put(offset);
  return sli_si91x::send(sim::nwp::call::sl_si91x_evm_offset, sli_si91x::fmt("index=%u offset=%d", index, offset),
                         std::move(args));
}

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write) {
  if (evm_write == nullptr) return SL_STATUS_NULL_POINTER;
  const uint8_t target = evm_write->target;
  const uint32_t flags = evm_write->flags;
  const uint8_t offset_11b = evm_write->evm_offset_11B;
  const uint8_t offset_11g_6m_24m = evm_write->evm_offset_11G_6M_24M_11N_MCS0_MCS2;
  const uint8_t offset_11g_36m_54m = evm_write->evm_offset_11G_36M_54M_11N_MCS3_MCS7;
  const uint8_t offset_11n_mcs0 = evm_write->evm_offset_11N_MCS0;
  const uint8_t offset_11n_mcs7 = evm_write->evm_offset_11N_MCS7;
  sim::nwp::Args args;
  args.put(target).put(flags).put(offset_11b).put(offset_11g_6m_24m).put(offset_11g_36m_54m).put(offset_11n_mcs0);
  // Continues the same argument list, so offset_11n_mcs7 is the seventh and last value sent.
  args.put(offset_11n_mcs7);
  return sli_si91x::send(sim::nwp::call::sl_si91x_evm_write,
                         sli_si91x::fmt("target=%u flags=0x%X 11b=%u 11g_6m_24m=%u 11g_36m_54m=%u 11n_mcs0=%u "
                                        "11n_mcs7=%u",
                                        target, static_cast<unsigned>(flags), offset_11b, offset_11g_6m_24m,
                                        offset_11g_36m_54m, offset_11n_mcs0, offset_11n_mcs7),
                         std::move(args));
}

sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data) {
  if (dpd_calib_data == nullptr) return SL_STATUS_NULL_POINTER;
  // Signed: a negative power index is passed on as it is, with no range check on this side.
  const int8_t index = dpd_calib_data->dpd_power_index;
  sim::nwp::Args args;
  args.put(index);
  return sli_si91x::send(sim::nwp::call::sl_si91x_dpd_calibration, sli_si91x::fmt("power_index=%d", index),
                         std::move(args));
}

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
  sim::nwp::Args args;
  // Only the antenna crosses to the radio; the interface is neither checked nor sent and appears
  // just in the log.
  args.put(static_cast<uint32_t>(antenna));
  return sli_si91x::send(
      sim::nwp::call::sl_wifi_set_antenna,
      sli_si91x::fmt("interface=0x%X antenna=%u", static_cast<unsigned>(interface), static_cast<unsigned>(antenna)),
      std::move(args));
}

sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel) {
  sim::nwp::Args args;
  // The channel is the sole argument; the interface is only logged.
  args.put(channel);
  return sli_si91x::send(sim::nwp::call::sl_wifi_start_statistic_report,
                         sli_si91x::fmt("interface=0x%X ch=%u", static_cast<unsigned>(interface), channel),
                         std::move(args));
}

sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
  // Nothing but the call itself crosses, with the interface kept for the log.
  return sli_si91x::send(sim::nwp::call::sl_wifi_stop_statistic_report,
                         sli_si91x::fmt("interface=0x%X", static_cast<unsigned>(interface)));
}

}  // extern "C"
