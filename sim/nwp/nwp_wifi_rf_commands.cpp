// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h).
//
// Each request's fields come in the order of the structures in
// sim/nwp_wifi_rf.h.
#include "nwp_commands.h"
#include "sim/nwp_wifi_rf.h"
#include "sim/nwp_calls.h"

namespace sim::nwp {
namespace {

// Unpacks each radio request from the link, passes it to the matching function in sim::nwp::rf and
// returns that function's status as the call's own. Requests with several fields have a function
// here; the short ones are lambdas in install_rf_commands, which ties each call to its handler.
// Fields are taken in the order of the get calls, so that order is the format and must match the
// sender's. Only the calibration read writes a reply.
Status transmit_start_call(Reader& args, Args&) {
  rf::TransmitTest test;
  test.enable = args.get<uint16_t>();
  test.power = args.get<uint16_t>();
  test.rate = args.get<uint16_t>();
  test.length = args.get<uint16_t>();
  test.mode = args.get<uint16_t>();
  test.channel = args.get<uint16_t>();
  return rf::transmit_start(test);
}

Status calibration_write_call(Reader& args, Args&) {
  const uint8_t target = args.get<uint8_t>();
  rf::Calibration values;
  values.flags = args.get<uint32_t>();
  // Taken by reference, so the loop fills the array itself, one signed byte per entry.
  for (int8_t& offset : values.gain_offset) offset = args.get<int8_t>();
  values.xo_ctune = args.get<int8_t>();
  values.gain_offset_ch14 = args.get<int8_t>();
  return rf::calibration_write(target, values);
}

// The reply: the three gain offsets, the crystal tuning, channel 14's offset.
Status calibration_read_call(Reader& args, Args& reply) {
  rf::Calibration values;
  // `values` is filled only when the read succeeds, which outside transmit test mode it does not.
  const Status status = rf::calibration_read(args.get<uint8_t>(), &values);
  // A refused read leaves the reply empty, so the caller has to look at the status first.
  if (status != kOk) return status;
  for (int8_t offset : values.gain_offset) reply.put(offset);
  reply.put(values.xo_ctune).put(values.gain_offset_ch14);
  return status;
}

Status evm_write_call(Reader& args, Args&) {
  // The target comes ahead of the structure's own fields, as in the calibration write.
  const uint8_t target = args.get<uint8_t>();
  rf::EvmWrite values;
  values.flags = args.get<uint32_t>();
  // These offsets are unsigned bytes, unlike the signed ones of the calibration.
  values.offset_11b = args.get<uint8_t>();
  values.offset_11g_6m_24m = args.get<uint8_t>();
  values.offset_11g_36m_54m = args.get<uint8_t>();
  values.offset_11n_mcs0 = args.get<uint8_t>();
  values.offset_11n_mcs7 = args.get<uint8_t>();
  return rf::evm_write(target, values);
}

}  // namespace

void install_rf_commands() {
  handle(sim::nwp::call::sl_si91x_transmit_test_start, transmit_start_call);
  handle(sim::nwp::call::sl_si91x_transmit_test_stop, [](Reader&, Args&) { return rf::transmit_stop(); });
  handle(sim::nwp::call::sl_si91x_frequency_offset,
         [](Reader& args, Args&) { return rf::frequency_offset(args.get<int32_t>()); });
  handle(sim::nwp::call::sl_si91x_calibration_write, calibration_write_call);
  handle(sim::nwp::call::sl_si91x_calibration_read, calibration_read_call);
  handle(sim::nwp::call::sl_si91x_evm_offset, [](Reader& args, Args&) {
    // Read into a variable first because C++ does not fix the order in which a call's arguments
    // are evaluated; with both gets inside the call, index and offset could be swapped.
    const uint8_t index = args.get<uint8_t>();
    return rf::evm_offset(index, args.get<int8_t>());
  });
  handle(sim::nwp::call::sl_si91x_evm_write, evm_write_call);
  handle(sim::nwp::call::sl_si91x_dpd_calibration,
         [](Reader& args, Args&) { return rf::dpd_calibration(args.get<int8_t>()); });
  handle(sim::nwp::call::sl_wifi_set_antenna,
         [](Reader& args, Args&) { return rf::set_antenna(args.get<uint32_t>()); });
  handle(sim::nwp::call::sl_wifi_start_statistic_report,
         [](Reader& args, Args&) { return rf::stats_start(args.get<uint16_t>()); });
  handle(sim::nwp::call::sl_wifi_stop_statistic_report, [](Reader&, Args&) { return rf::stats_stop(); });
}

}  // namespace sim::nwp
