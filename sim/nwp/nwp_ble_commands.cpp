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
// answers with its status alone.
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
  handle("rsi_bt_get_local_device_address",
         giving([](Address* out) { return ble::get_local_address(out->data()); }));
  handle("rsi_bt_set_local_name", taking([](std::string name) { return ble::set_local_name(name); }));
  handle("rsi_ble_set_random_address_with_value",
         taking([](Address address) { return ble::set_random_address(address.data()); }));
  handle("rsi_ble_set_advertise_data",
         taking([](Value data) { return ble::set_advertise_data(data.data(), data.length); }));
  handle("rsi_ble_start_advertising_with_values",
         taking([](ble::AdvParams params) { return ble::start_advertising(params); }));
  handle("rsi_ble_stop_advertising", taking([] { return ble::stop_advertising(); }));
  handle("rsi_ble_clear_acceptlist", taking([] { return ble::clear_accept_list(); }));
  handle("rsi_ble_addto_acceptlist", taking([](Address address, uint8_t type) {
           return ble::add_to_accept_list(address.data(), type);
         }));
  handle("rsi_ble_disconnect", taking([](Address address) { return ble::disconnect(address.data()); }));
  handle("rsi_ble_set_local_irk_value", taking([](Key16 irk) { return ble::set_local_irk(irk.data()); }));
  handle("rsi_ble_get_resolving_list_size", giving([](uint8_t* size) { return ble::resolving_list_size(size); }));
  handle("rsi_ble_resolvlist",
         taking([](uint8_t process, uint8_t type, Address address, Key16 peer_irk, Key16 local_irk) {
           return ble::resolving_list(process, type, address.data(), peer_irk.data(), local_irk.data());
         }));
  handle("rsi_ble_set_addr_resolution_enable", taking([](uint8_t enable, uint16_t timeout_s) {
           return ble::set_address_resolution(enable, timeout_s);
         }));
  handle("rsi_ble_set_privacy_mode", taking([](uint8_t type, Address address, uint8_t mode) {
           return ble::set_privacy_mode(type, address.data(), mode);
         }));
  handle("rsi_ble_smp_pair_response", taking([](Address address, uint8_t io_capability, uint8_t mitm) {
           return ble::smp_pair_response(address.data(), io_capability, mitm);
         }));
  // The key crosses only when the caller gave one.
  handle("rsi_ble_ltk_req_reply", taking([](Address address, uint8_t reply_type, uint8_t given, Key16 ltk) {
           return ble::ltk_reply(address.data(), reply_type, given != 0 ? ltk.data() : nullptr);
         }));
}

// The GATT server: its database, and the values it notifies, indicates and
// is written.
void install_gatt() {
  handle("rsi_ble_add_service", giving([](ble::ServiceAdded* out, ble::Uuid uuid) {
           return ble::add_service(uuid, &out->id, &out->start_handle);
         }));
  handle("rsi_ble_add_attribute", taking([](uint32_t service_id, uint16_t handle, ble::Uuid uuid, uint8_t property,
                                            uint16_t config, Value value) {
           return ble::add_attribute(service_id, handle, uuid, property, config, value.data(), value.length);
         }));
  // No more of the value comes back than the caller has room for.
  handle("rsi_ble_get_local_att_value", giving([](Value* out, uint16_t handle, uint16_t capacity) {
           out->bytes.resize(capacity);
           const Status status = ble::get_local_att_value(handle, out->bytes.data(), capacity, &out->length);
           out->bytes.resize(std::min(out->length, capacity));
           return status;
         }));
  handle("rsi_ble_set_local_att_value", taking([](uint16_t handle, Value value) {
           return ble::set_local_att_value(handle, value.length, value.data());
         }));
  handle("rsi_ble_indicate_value", taking([](Address address, uint16_t handle, Value value) {
           return ble::indicate_value(address.data(), handle, value.length, value.data());
         }));
  handle("rsi_ble_indicate_confirm", taking([](Address address) { return ble::indicate_confirm(address.data()); }));
  handle("rsi_ble_gatt_write_response",
         taking([](Address address, uint8_t type) { return ble::write_response(address.data(), type); }));
  handle("rsi_ble_att_error_response", taking([](Address address, uint16_t handle, uint8_t opcode, uint8_t error) {
           return ble::att_error_response(address.data(), handle, opcode, error);
         }));
  handle("rsi_ble_set_wo_resp_notify_buf_info", taking([](Address address, uint8_t mode, uint8_t count) {
           return ble::set_notify_buffers(address.data(), mode, count);
         }));
}

}  // namespace

void install_ble_commands() {
  install_gap();
  install_gatt();
}

}  // namespace sim::nwp
