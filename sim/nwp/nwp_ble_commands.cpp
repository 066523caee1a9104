// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h), in the
// forms sim/nwp_link_ble.h gives, and runs the BLE stack's function on them
// in host memory.
#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "nwp_commands.h"
#include "sim/nwp.h"
#include "sim/nwp_ble.h"
#include "sim/nwp_calls.h"

namespace sim::nwp {
namespace {

using ble::Address;
using ble::Key16;

// A value of some length: `length` bytes at data(). What the message did not
// bring of them reads as zeros (the stack refuses such a length before it
// reads the bytes).
struct Value {
  uint16_t length = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* data() const { return bytes.data(); }
};

template <typename T>
T read(Reader& r) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.text();
  } else if constexpr (std::is_same_v<T, Value>) {
    Value v;
    v.length = r.get<uint16_t>();
    const Reader::Run run = r.bytes();
    v.bytes.assign(run.data, run.data + run.size);
    if (v.bytes.size() < v.length) v.bytes.resize(v.length);
    return v;
  } else {
    return r.get<T>();
  }
}

template <typename T>
void write(Args& reply, const T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    reply.text(out);
  } else if constexpr (std::is_same_v<T, Value>) {
    reply.put(out.length).bytes(out.data(), out.bytes.size());
  } else {
    reply.put(out);
  }
}

// The arguments in the order of the work's parameters; false when the
// message does not hold exactly these.
template <typename... T>
bool read_all(Reader& r, std::tuple<T...>* out) {
  *out = std::tuple<T...>{read<T>(r)...};  // in order: a braced list is read left to right
  return r.ok() && r.at_end();
}

template <typename F, typename... T>
Handler taking(F work, Status (F::*)(T...) const) {
  return [work](Reader& r, Args&) -> Status {
    std::tuple<std::decay_t<T>...> args;
    if (!read_all(r, &args)) return kInvalidParameter;
    return std::apply(work, args);
  };
}

template <typename F, typename Out, typename... T>
Handler giving(F work, Status (F::*)(Out*, T...) const) {
  return [work](Reader& r, Args& reply) -> Status {
    std::tuple<std::decay_t<T>...> args;
    if (!read_all(r, &args)) return kInvalidParameter;
    Out out{};
    const Status status = std::apply([&](auto&... a) { return work(&out, a...); }, args);
    if (status == kOk) write(reply, out);
    return status;
  };
}

// A call whose work takes the call's arguments as its parameters and
// answers with its status alone. A message that does not hold exactly these
// arguments is refused, the work not run.
template <typename F>
Handler taking(F work) {
  return taking(work, &F::operator());
}

// A call whose work also gives back what it writes through its first
// parameter: the reply, when the work succeeded (the stack writes nothing
// otherwise).
template <typename F>
Handler giving(F work) {
  return giving(work, &F::operator());
}

// GAP: the local identity, advertising and its accept list, privacy, the
// security manager.
void install_gap() {
  handle(sim::nwp::call::rsi_bt_get_local_device_address,
         giving([](Address* out) { return ble::get_local_address(out->data()); }));
  handle(sim::nwp::call::rsi_bt_set_local_name, taking([](std::string name) { return ble::set_local_name(name); }));
  handle(sim::nwp::call::rsi_ble_set_random_address_with_value,
         taking([](Address address) { return ble::set_random_address(address.data()); }));
  handle(sim::nwp::call::rsi_ble_set_advertise_data,
         taking([](Value data) { return ble::set_advertise_data(data.data(), data.length); }));
  handle(sim::nwp::call::rsi_ble_start_advertising_with_values,
         taking([](ble::AdvParams params) { return ble::start_advertising(params); }));
  handle(sim::nwp::call::rsi_ble_stop_advertising, taking([] { return ble::stop_advertising(); }));
  handle(sim::nwp::call::rsi_ble_clear_acceptlist, taking([] { return ble::clear_accept_list(); }));
  handle(sim::nwp::call::rsi_ble_addto_acceptlist,
         taking([](Address address, uint8_t type) { return ble::add_to_accept_list(address.data(), type); }));
  handle(sim::nwp::call::rsi_ble_disconnect, taking([](Address address) { return ble::disconnect(address.data()); }));
  handle(sim::nwp::call::rsi_ble_set_local_irk_value, taking([](Key16 irk) { return ble::set_local_irk(irk.data()); }));
  handle(sim::nwp::call::rsi_ble_get_resolving_list_size,
         giving([](uint8_t* size) { return ble::resolving_list_size(size); }));
  handle(sim::nwp::call::rsi_ble_resolvlist,
         taking([](uint8_t process, uint8_t type, Address address, Key16 peer_irk, Key16 local_irk) {
           return ble::resolving_list(process, type, address.data(), peer_irk.data(), local_irk.data());
         }));
  handle(sim::nwp::call::rsi_ble_set_addr_resolution_enable,
         taking([](uint8_t enable, uint16_t timeout_s) { return ble::set_address_resolution(enable, timeout_s); }));
  handle(sim::nwp::call::rsi_ble_set_privacy_mode, taking([](uint8_t type, Address address, uint8_t mode) {
           return ble::set_privacy_mode(type, address.data(), mode);
         }));
  handle(sim::nwp::call::rsi_ble_smp_pair_response, taking([](Address address, uint8_t io_capability, uint8_t mitm) {
           return ble::smp_pair_response(address.data(), io_capability, mitm);
         }));
  // The key crosses only when the caller gave one.
  handle(sim::nwp::call::rsi_ble_ltk_req_reply,
         taking([](Address address, uint8_t reply_type, uint8_t given, Key16 ltk) {
           return ble::ltk_reply(address.data(), reply_type, given != 0 ? ltk.data() : nullptr);
         }));
}

// The GATT server: its database, and the values it notifies, indicates and
// is written.
void install_gatt() {
  handle(sim::nwp::call::rsi_ble_add_service, giving([](ble::ServiceAdded* out, ble::Uuid uuid) {
           return ble::add_service(uuid, &out->id, &out->start_handle);
         }));
  handle(sim::nwp::call::rsi_ble_add_attribute, taking([](uint32_t service_id, uint16_t handle, ble::Uuid uuid,
                                                          uint8_t property, uint16_t config, Value value) {
           return ble::add_attribute(service_id, handle, uuid, property, config, value.data(), value.length);
         }));
  // No more of the value comes back than the caller has room for.
  handle(sim::nwp::call::rsi_ble_get_local_att_value, giving([](Value* out, uint16_t handle, uint16_t capacity) {
           out->bytes.resize(capacity);
           const Status status = ble::get_local_att_value(handle, out->bytes.data(), capacity, &out->length);
           out->bytes.resize(std::min(out->length, capacity));
           return status;
         }));
  handle(sim::nwp::call::rsi_ble_set_local_att_value, taking([](uint16_t handle, Value value) {
           return ble::set_local_att_value(handle, value.length, value.data());
         }));
  handle(sim::nwp::call::rsi_ble_indicate_value, taking([](Address address, uint16_t handle, Value value) {
           return ble::indicate_value(address.data(), handle, value.length, value.data());
         }));
  handle(sim::nwp::call::rsi_ble_indicate_confirm,
         taking([](Address address) { return ble::indicate_confirm(address.data()); }));
  handle(sim::nwp::call::rsi_ble_gatt_write_response,
         taking([](Address address, uint8_t type) { return ble::write_response(address.data(), type); }));
  handle(sim::nwp::call::rsi_ble_att_error_response,
         taking([](Address address, uint16_t handle, uint8_t opcode, uint8_t error) {
           return ble::att_error_response(address.data(), handle, opcode, error);
         }));
  handle(sim::nwp::call::rsi_ble_set_wo_resp_notify_buf_info, taking([](Address address, uint8_t mode, uint8_t count) {
           return ble::set_notify_buffers(address.data(), mode, count);
         }));
}

// Plain advertising, what the device reads about itself and the link, the
// link controls it asks the phone for, notifications.
void install_link() {
  handle(sim::nwp::call::rsi_bt_get_local_name, giving([](std::string* name) { return ble::get_local_name(name); }));
  handle(sim::nwp::call::rsi_ble_set_scan_response_data,
         taking([](Value data) { return ble::set_scan_response_data(data.data(), data.length); }));
  handle(sim::nwp::call::rsi_ble_start_advertising, taking([] { return ble::start_advertising_default(); }));
  handle(sim::nwp::call::rsi_bt_get_rssi,
         giving([](int8_t* rssi, Address address) { return ble::get_rssi(address.data(), rssi); }));
  handle(sim::nwp::call::rsi_ble_get_device_state, giving([](uint8_t* state) { return ble::get_device_state(state); }));
  handle(sim::nwp::call::rsi_ble_mtu_exchange_event,
         taking([](Address address, uint16_t mtu) { return ble::mtu_exchange(address.data(), mtu); }));
  handle(sim::nwp::call::rsi_ble_conn_params_update,
         taking([](Address address, uint16_t min_interval, uint16_t max_interval, uint16_t latency, uint16_t timeout) {
           return ble::conn_params_update(address.data(), min_interval, max_interval, latency, timeout);
         }));
  handle(sim::nwp::call::rsi_ble_set_data_len, taking([](Address address, uint16_t tx_octets, uint16_t tx_time) {
           return ble::set_data_length(address.data(), tx_octets, tx_time);
         }));
  handle(sim::nwp::call::rsi_ble_setphy,
         taking([](Address address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
           return ble::set_phy(address.data(), tx_phy, rx_phy, coded_phy);
         }));
  handle(sim::nwp::call::rsi_ble_notify_value, taking([](Address address, uint16_t handle, Value value) {
           return ble::notify_value(address.data(), handle, value.length, value.data());
         }));
}

// The radio's test modes, and the region and radio settings a bench makes
// before its tests.
void install_tests() {
  handle(sim::nwp::call::rsi_ble_per_transmit,
         taking([](ble::PerSettings settings) { return ble::per_command(settings); }));
  handle(sim::nwp::call::rsi_ble_per_receive,
         taking([](ble::PerSettings settings) { return ble::per_command(settings); }));
  handle(sim::nwp::call::rsi_bt_per_stats,
         giving([](ble::PerStats* out, uint8_t command) { return ble::per_stats(command, out); }));
  handle(sim::nwp::call::rsi_ble_tx_test_mode,
         taking([](uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload) {
           return ble::dtm_transmit(channel, phy, length, payload);
         }));
  handle(sim::nwp::call::rsi_ble_rx_test_mode, taking([](uint8_t channel, uint8_t phy, uint8_t modulation) {
           return ble::dtm_receive(channel, phy, modulation);
         }));
  handle(sim::nwp::call::rsi_ble_end_test_mode, giving([](uint16_t* packets) { return ble::dtm_end(packets); }));
  handle(sim::nwp::call::sl_si91x_set_device_region,
         taking([](uint32_t operation_mode, uint32_t band, uint32_t region_code) {
           return operation_mode > 9 || band > 3 || region_code > 4 ? kInvalidParameter : kOk;
         }));
  handle(sim::nwp::call::sl_si91x_disable_radio, taking([] { return kOk; }));
}

}  // namespace

void install_ble_commands() {
  install_gap();
  install_gatt();
  install_link();
  install_tests();
}

}  // namespace sim::nwp
