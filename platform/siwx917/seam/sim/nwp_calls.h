// The network processor's calls, by name: the one list both sides of the link
// use. The SDK sends a message under one of these names and the processor
// answers it, fails it on request or logs it under the same name, so a
// misspelt call does not compile.
#pragma once

// X(name) for every call, in alphabetical order.
#define SIM_NWP_CALLS(X)                       \
  X(rsi_ble_add_attribute)                     \
  X(rsi_ble_add_service)                       \
  X(rsi_ble_addto_acceptlist)                  \
  X(rsi_ble_att_error_response)                \
  X(rsi_ble_clear_acceptlist)                  \
  X(rsi_ble_conn_params_update)                \
  X(rsi_ble_disconnect)                        \
  X(rsi_ble_end_test_mode)                     \
  X(rsi_ble_gatt_write_response)               \
  X(rsi_ble_get_device_state)                  \
  X(rsi_ble_get_local_att_value)               \
  X(rsi_ble_get_resolving_list_size)           \
  X(rsi_ble_indicate_confirm)                  \
  X(rsi_ble_indicate_value)                    \
  X(rsi_ble_ltk_req_reply)                     \
  X(rsi_ble_mtu_exchange_event)                \
  X(rsi_ble_notify_value)                      \
  X(rsi_ble_per_receive)                       \
  X(rsi_ble_per_transmit)                      \
  X(rsi_ble_resolvlist)                        \
  X(rsi_ble_rx_test_mode)                      \
  X(rsi_ble_set_addr_resolution_enable)        \
  X(rsi_ble_set_advertise_data)                \
  X(rsi_ble_set_data_len)                      \
  X(rsi_ble_set_local_att_value)               \
  X(rsi_ble_set_local_irk_value)               \
  X(rsi_ble_set_privacy_mode)                  \
  X(rsi_ble_set_random_address_with_value)     \
  X(rsi_ble_set_scan_response_data)            \
  X(rsi_ble_set_wo_resp_notify_buf_info)       \
  X(rsi_ble_setphy)                            \
  X(rsi_ble_smp_pair_response)                 \
  X(rsi_ble_start_advertising)                 \
  X(rsi_ble_start_advertising_with_values)     \
  X(rsi_ble_stop_advertising)                  \
  X(rsi_ble_tx_test_mode)                      \
  X(rsi_bt_get_local_device_address)           \
  X(rsi_bt_get_local_name)                     \
  X(rsi_bt_get_rssi)                           \
  X(rsi_bt_per_stats)                          \
  X(rsi_bt_set_local_name)                     \
  X(sl_net_get_profile)                        \
  X(sl_net_set_credential)                     \
  X(sl_net_set_profile)                        \
  X(sl_si91x_aes)                              \
  X(sl_si91x_calibration_read)                 \
  X(sl_si91x_calibration_write)                \
  X(sl_si91x_command_to_read_common_flash)     \
  X(sl_si91x_command_to_write_common_flash)    \
  X(sl_si91x_disable_radio)                    \
  X(sl_si91x_dpd_calibration)                  \
  X(sl_si91x_ecdsa)                            \
  X(sl_si91x_evm_offset)                       \
  X(sl_si91x_evm_write)                        \
  X(sl_si91x_frequency_offset)                 \
  X(sl_si91x_hmac)                             \
  X(sl_si91x_set_device_region)                \
  X(sl_si91x_sha)                              \
  X(sl_si91x_transmit_test_start)              \
  X(sl_si91x_transmit_test_stop)               \
  X(sl_si91x_trng_entropy)                     \
  X(sl_si91x_trng_get_random_num)              \
  X(sl_si91x_trng_program_key)                 \
  X(sl_si91x_wrap)                             \
  X(sl_wifi_connect)                           \
  X(sl_wifi_deinit)                            \
  X(sl_wifi_disconnect)                        \
  X(sl_wifi_get_firmware_version)              \
  X(sl_wifi_get_mac_address)                   \
  X(sl_wifi_get_signal_strength)               \
  X(sl_wifi_get_stored_scan_results)           \
  X(sl_wifi_get_wireless_info)                 \
  X(sl_wifi_init)                              \
  X(sl_wifi_scan_result)                       \
  X(sl_wifi_send_raw_data_frame)               \
  X(sl_wifi_set_advanced_client_configuration) \
  X(sl_wifi_set_antenna)                       \
  X(sl_wifi_start_scan)                        \
  X(sl_wifi_start_statistic_report)            \
  X(sl_wifi_stop_statistic_report)             \
  X(sli_wifi_flush_scan_results_database)

namespace sim::nwp::call {

// The # operator turns the list entry into a string literal, so X(sl_wifi_init) becomes a constant
// sl_wifi_init holding "sl_wifi_init", an array of 13 chars with its terminating zero. Being
// inline, each constant is one object shared by every source file that includes this header. The
// namespace keeps it apart from a function of the same name declared outside, so write
// call::sl_wifi_init rather than pulling the namespace in. An entry must not be a macro at this
// point: # keeps the spelling as written, while the declared identifier would be expanded, and the
// two would no longer match.
#define SIM_NWP_CALL_NAME(name) inline constexpr char name[] = #name;
// One constant per list entry is declared here, with no semicolon after the line because the
// helper macro brings its own. This has to come before kAll, whose entries are these identifiers:
// kAll[0] points at the characters of rsi_ble_add_attribute, and the rest follow in list order. A
// new X line therefore adds both the constant and its kAll entry, and a name listed twice fails to
// compile as a redefinition. The compile-time check covers only code that uses the constants:
// Message::call is a std::string, which accepts a misspelt literal just as readily.
SIM_NWP_CALLS(SIM_NWP_CALL_NAME)
#undef SIM_NWP_CALL_NAME

#define SIM_NWP_CALL_ENTRY(name) name,
inline constexpr const char* kAll[] = {SIM_NWP_CALLS(SIM_NWP_CALL_ENTRY)};
#undef SIM_NWP_CALL_ENTRY

}  // namespace sim::nwp::call
