// The network processor's BLE side: its controller and host stack (GAP,
// GATT server, security manager, privacy) and the simulated phones around the
// device.
//
// The SDK stand-in's rsi_* calls reach the functions of `sim::nwp::ble` as
// messages over the link (sim/nwp_link_ble.h: the values they carry), whose
// handlers (nwp_ble_commands.cpp) run them on the processor's thread; the
// stack answers with events through raise_event, laid out as the link says.
//
// The BLE side runs while the processor is started with a coex mode that
// includes BLE (bit 2 of coex_mode; the device uses 13). A reboot or shut-down
// drops everything volatile: database, advertising, lists, the connection.
//
// Phones are driven from the board endpoint (`phone ...` words, sim/); they
// live outside the device, so they and their bonds survive a restart of the
// firmware in the state folder's "ble_phones.txt".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/nwp.h"
#include "sim/nwp_link_ble.h"

namespace sim::nwp::ble {

// True while the processor runs with BLE.
bool enabled();

// ---- the stack's calls (run by the handlers of the SDK's calls, nwp_ble_commands.cpp) ----
Status get_local_address(uint8_t* out);
Status set_local_name(const std::string& name);
Status set_random_address(const uint8_t* address);
Status set_advertise_data(const uint8_t* data, uint16_t length);
Status start_advertising(const AdvParams& params);
Status stop_advertising();
Status clear_accept_list();
Status add_to_accept_list(const uint8_t* address, uint8_t type);
Status disconnect(const uint8_t* address);
Status set_local_irk(const uint8_t* irk);
Status resolving_list_size(uint8_t* size);
Status resolving_list(uint8_t process, uint8_t type, const uint8_t* address, const uint8_t* peer_irk,
                      const uint8_t* local_irk);
Status set_address_resolution(uint8_t enable, uint16_t timeout_s);
Status set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode);
Status smp_pair_response(const uint8_t* address, uint8_t io_capability, uint8_t mitm);
Status ltk_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* ltk);
Status add_service(const Uuid& uuid, uint32_t* service_id, uint16_t* start_handle);
Status add_attribute(uint32_t service_id, uint16_t handle, const Uuid& uuid, uint8_t property, uint16_t config,
                     const uint8_t* data, uint16_t length);
// Copies at most `capacity` bytes; *length is the value's whole length.
Status get_local_att_value(uint16_t handle, uint8_t* data, uint16_t capacity, uint16_t* length);
Status set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data);
Status indicate_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
Status indicate_confirm(const uint8_t* address);
Status write_response(const uint8_t* address, uint8_t type);
Status att_error_response(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error);
Status set_notify_buffers(const uint8_t* address, uint8_t mode, uint8_t count);

// ---- plain advertising, link control, notifications (nwp_ble_link.cpp) ----
Status get_local_name(std::string* name);
Status set_scan_response_data(const uint8_t* data, uint16_t length);
// The stack's default parameters: connectable undirected, 0x100-0x200, all
// channels, the public address.
Status start_advertising_default();
Status get_rssi(const uint8_t* address, int8_t* rssi);
Status get_device_state(uint8_t* state);
Status mtu_exchange(const uint8_t* address, uint16_t mtu);
Status conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval, uint16_t latency,
                          uint16_t timeout);
Status set_data_length(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time);
Status set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
Status notify_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);

// ---- packet error rate and direct test modes (nwp_ble_test.cpp) ----
Status per_command(const PerSettings& settings);
Status per_stats(uint8_t command, PerStats* out);
Status dtm_transmit(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload);
Status dtm_receive(uint8_t channel, uint8_t phy, uint8_t modulation);
Status dtm_end(uint16_t* packets);
// The transmitter a bench puts on the air near the device: what a receive
// test hears (cumulative since the test started).
void set_test_air(uint32_t packets, uint32_t crc_fail, int8_t rssi);
// "ble test ..." : the running test and its counters.
std::string describe_test();

// ---- the board endpoint's view (each returns the answer line) ----
// "ble adv on|off ..." : advertising state, payload, parameters, lists.
std::string describe_advertising();
// `phone` words: w[0] is "phone".
std::string phone_command(const std::vector<std::string>& w);
// Reads the phones kept in the state folder now (the check before the chip
// leaves reset): false with *error when the file is there but is not a
// regular, readable file.
bool phones_load(std::string* error);
extern const char* const kPhoneUsage;

// Forgets the stack and the phones (for tests).
void reset();

}  // namespace sim::nwp::ble
