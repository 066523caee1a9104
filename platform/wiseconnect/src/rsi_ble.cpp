// The SDK's BLE calls: each one is a message to the network processor's BLE
// stack over the link (sim/nwp_link_ble.h) and waits for its completion; the
// stack's events come back on "si91x_async_rx_event" and are handed to the
// registered callbacks.
//
// A new call is one more function here on the same pattern: its parameters as
// text for the call log, its arguments (copied out of the caller's memory),
// and what its reply holds copied back; and one more handler on the
// processor's side (nwp_ble_commands.cpp). A new event is one more kind in the
// link's list and one more case in dispatch().
#include <cstring>
#include <string_view>

#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sim/nwp_link.h"
#include "sim/nwp_link_ble.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_host.h"
#include "sim/nwp_calls.h"

namespace {

namespace ble = sim::nwp::ble;

// Carries the application's BLE calls to the network processor and its events back. A call refuses
// null pointers it cannot work with, builds a log text and an argument message, and passes both to
// send(); reply bytes are then unpacked into the caller's memory, and the status is returned.
// Events go the other way: dispatch() copies the record into its SDK type and calls the matching
// function held in g_gap, g_smp or g_gatt. The register calls fill these three tables, and an
// event whose callback is null is dropped, so callbacks must be registered before the events they
// are meant to catch.
struct Gap {
  rsi_ble_on_adv_report_event_t adv_report;
  rsi_ble_on_connect_t conn_status;
  rsi_ble_on_disconnect_t disconnect;
  rsi_ble_on_le_ping_payload_timeout_t ping_timeout;
  rsi_ble_on_phy_update_complete_t phy_update;
  rsi_ble_on_data_length_update_t data_length;
  rsi_ble_on_enhance_connect_t enhance_connect;
  rsi_ble_on_directed_adv_report_event_t directed_adv;
  rsi_ble_on_conn_update_complete_t conn_update;
  rsi_ble_on_remote_conn_params_request_t remote_conn_params;
  rsi_ble_on_remote_features_t remote_features;
  rsi_ble_on_le_more_data_req_t more_data;
};

// rsi_ble_smp_register_callbacks fills this struct by position, so the order of the fields and the
// order of that initialiser list must change together.
struct Smp {
  rsi_bt_on_smp_request_t request;
  rsi_bt_on_smp_response_t response;
  rsi_bt_on_smp_passkey_t passkey;
  rsi_bt_on_smp_failed_t failed;
  rsi_bt_on_encrypt_started_t encrypt_started;
  rsi_bt_on_smp_passkey_display_t passkey_display;
  rsi_bt_on_sc_passkey_t sc_passkey;
  rsi_bt_on_le_ltk_req_event_t ltk_request;
  rsi_bt_on_le_security_keys_t security_keys;
  rsi_bt_on_cli_smp_response_t cli_response;
  rsi_bt_on_sc_method_t sc_method;
};

// Filled by position in rsi_ble_gatt_register_callbacks; keep the field order in step with the
// list there.
struct Gatt {
  rsi_ble_on_gatt_write_event_t write;
  rsi_ble_on_gatt_prepare_write_event_t prepare_write;
  rsi_ble_on_execute_write_event_t execute_write;
  rsi_ble_on_mtu_event_t mtu;
  rsi_ble_on_gatt_error_resp_t error_resp;
  rsi_ble_on_event_indication_confirmation_t indication_confirmation;
};

// The three tables start out all null, which dispatch() reads as "nobody is listening". They are
// plain globals without a lock, so a registration made while an event is being dispatched is not
// guarded here.
Gap g_gap = {};
Smp g_smp = {};
Gatt g_gatt = {};

// Gives the callback a zeroed, aligned T instead of a pointer into the raw event bytes. A record
// shorter than T leaves the tail zero (6 bytes for an 8-byte T leave the last two at 0), and a
// longer one is cut at sizeof T. The copy lives on this stack frame, so a callback that needs the
// data later must copy it before it returns.
template <typename T, typename F>
void call_with(const uint8_t* record, size_t size, F f) {
  alignas(8) T copy = {};
  std::memcpy(&copy, record, size < sizeof copy ? size : sizeof copy);
  f(&copy);
}

// The result says whether the event belongs to BLE, not whether a callback ran: false leaves it
// unclaimed, while true also covers BLE events that are malformed, arrive after shutdown or have
// no listener.
bool dispatch(const sim::nwp::Event& event) {
  if (!ble::is_event(event.id)) return false;
  ble::EventParts parts;
  // Nothing of a processor that has been shut down reaches the application.
  if (!ble::parts_of(event, &parts) || !sli_si91x::started()) return true;
  // A 16-bit number that travels beside the record. Some callbacks take it after the record
  // (disconnect, connection update) and others before it (SMP failure, GATT write), which is why
  // those cases wrap the callback in a lambda.
  const uint16_t value = parts.value;
  const uint8_t* r = parts.record;
  const size_t n = parts.size;
  using K = ble::EventKind;
  switch (parts.kind) {
    case K::AdvReport:
      if (g_gap.adv_report) call_with<rsi_ble_event_adv_report_t>(r, n, g_gap.adv_report);
      break;
    case K::Disconnect:
      if (g_gap.disconnect) {
        call_with<rsi_ble_event_disconnect_t>(r, n, [&](auto* e) { g_gap.disconnect(e, value); });
      }
      break;
    case K::PhyUpdate:
      if (g_gap.phy_update) call_with<rsi_ble_event_phy_update_t>(r, n, g_gap.phy_update);
      break;
    case K::DataLength:
      if (g_gap.data_length) call_with<rsi_ble_event_data_length_update_t>(r, n, g_gap.data_length);
      break;
    case K::EnhanceConnect:
      // One connection event serves two callbacks, and the enhanced one wins: conn_status is
      // called just when no enhanced callback is registered, so an application that registers both
      // gets a single call per connection.
      if (g_gap.enhance_connect) {
        call_with<rsi_ble_event_enhance_conn_status_t>(r, n, g_gap.enhance_connect);
      } else if (g_gap.conn_status) {
        // The record always arrives in the enhanced layout, so it is decoded as that type first
        // and the fields the plain callback needs are then copied over. Decoding it directly as
        // rsi_ble_event_conn_status_t would rely on the two layouts matching.
        call_with<rsi_ble_event_enhance_conn_status_t>(r, n, [](auto* e) {
          rsi_ble_event_conn_status_t c = {};
          c.dev_addr_type = e->dev_addr_type;
          std::memcpy(c.dev_addr, e->dev_addr, RSI_DEV_ADDR_LEN);
          c.status = e->status;
          g_gap.conn_status(&c);
        });
      }
      break;
    case K::ConnUpdate:
      if (g_gap.conn_update) {
        call_with<rsi_ble_event_conn_update_t>(r, n, [&](auto* e) { g_gap.conn_update(e, value); });
      }
      break;
    case K::RemoteConnParams:
      if (g_gap.remote_conn_params) {
        call_with<rsi_ble_event_remote_conn_param_req_t>(r, n, [&](auto* e) { g_gap.remote_conn_params(e, value); });
      }
      break;
    case K::RemoteFeatures:
      if (g_gap.remote_features) call_with<rsi_ble_event_remote_features_t>(r, n, g_gap.remote_features);
      break;
    case K::MoreData:
      if (g_gap.more_data) call_with<rsi_ble_event_le_dev_buf_ind_t>(r, n, g_gap.more_data);
      break;
    case K::SmpRequest:
      if (g_smp.request) call_with<rsi_bt_event_smp_req_t>(r, n, g_smp.request);
      break;
    case K::SmpResponse:
      if (g_smp.response) call_with<rsi_bt_event_smp_resp_t>(r, n, g_smp.response);
      break;
    case K::SmpFailed:
      if (g_smp.failed) call_with<rsi_bt_event_smp_failed_t>(r, n, [&](auto* e) { g_smp.failed(value, e); });
      break;
    case K::EncryptStarted:
      if (g_smp.encrypt_started) {
        call_with<rsi_bt_event_encryption_enabled_t>(r, n, [&](auto* e) { g_smp.encrypt_started(value, e); });
      }
      break;
    case K::LtkRequest:
      if (g_smp.ltk_request) call_with<rsi_bt_event_le_ltk_request_t>(r, n, g_smp.ltk_request);
      break;
    case K::SecurityKeys:
      if (g_smp.security_keys) call_with<rsi_bt_event_le_security_keys_t>(r, n, g_smp.security_keys);
      break;
    case K::GattWrite:
      if (g_gatt.write) call_with<rsi_ble_event_write_t>(r, n, [&](auto* e) { g_gatt.write(value, e); });
      break;
    case K::Mtu:
      if (g_gatt.mtu) call_with<rsi_ble_event_mtu_t>(r, n, g_gatt.mtu);
      break;
    case K::IndicateConfirm:
      if (g_gatt.indication_confirmation) {
        call_with<rsi_ble_set_att_resp_t>(r, n, [&](auto* e) { g_gatt.indication_confirmation(value, e); });
      }
      break;
  }
  return true;
}

// The initialiser is run for its side effect: it adds dispatch() as an event route during static
// initialisation, and the comma expression then yields true. add_event_route must therefore work
// before main(), whatever the order in which other source files are initialised.
const bool g_routed = (sli_si91x::add_event_route(dispatch), true);

using sli_si91x::fmt;

// Addresses are held lowest byte first and printed highest first, so the bytes 01 02 03 04 05 06
// become "06:05:04:03:02:01". A non-null pointer must have six readable bytes behind it.
std::string addr(const void* a) {
  if (a == nullptr) return fmt("(null)");
  const auto* b = static_cast<const uint8_t*>(a);
  return fmt("%02X:%02X:%02X:%02X:%02X:%02X", b[5], b[4], b[3], b[2], b[1], b[0]);
}

// Two upper-case digits per byte in memory order, without separators: 0A FF gives "0AFF". A null
// pointer gives an empty text whatever the size, so a call with no data can be logged without a
// special case.
std::string hexs(const uint8_t* data, size_t size) {
  sim::HostScope host;
  std::string text;
  // Room for two digits and the terminator that snprintf adds.
  char b[3];
  for (size_t i = 0; i < size && data != nullptr; ++i) {
    snprintf(b, sizeof b, "%02X", data[i]);
    text += b;
  }
  return text;
}

// Takes the first string by value, so a temporary from fmt() is moved in and extended rather than
// copied.
std::string cat(std::string a, const std::string& b) {
  sim::HostScope host;
  a += b;
  return a;
}

// Converts the SDK's UUID union into the form the link sends. Just the union member that size
// names is read; for a size other than 2 or 16 the size alone is passed on and no value is filled
// in.
ble::Uuid uuid_of(const uuid_t& u) {
  ble::Uuid out;
  out.size = u.size;
  if (u.size == 2) {
    out.value16 = u.val.val16;
  } else if (u.size == 16) {
    const uuid128_t& v = u.val.val128;
    uint8_t* b = out.bytes.data();
    // The integer parts are written most significant byte first, independent of the host's byte
    // order: data1 of 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v.data1 >> (24 - 8 * i));
    b[4] = static_cast<uint8_t>(v.data2 >> 8);
    b[5] = static_cast<uint8_t>(v.data2);
    b[6] = static_cast<uint8_t>(v.data3 >> 8);
    b[7] = static_cast<uint8_t>(v.data3);
    // data4 is not stored in plain order: its first four bytes are swapped in pairs and its last
    // four are reversed. Output byte 8 thus comes from data4[1], byte 9 from data4[0] and byte 12
    // from data4[7]. Copying data4 straight through would give a different UUID.
    static constexpr int kOrder[8] = {1, 0, 3, 2, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i) b[8 + i] = v.data4[kOrder[i]];
  }
  return out;
}

// A size that uuid_of() could not convert is logged as such, for example "size4", since there is
// no value to print.
std::string uuid_text(const ble::Uuid& u) {
  sim::HostScope host;
  return u.size == 2 || u.size == 16 ? u.text() : std::string("size") + std::to_string(u.size);
}

int32_t result(sl_status_t status) { return static_cast<int32_t>(status); }

// ---- a call's arguments and reply (sim/nwp_link_ble.h) ----

using sim::nwp::Args;
using sim::nwp::HostBytes;
using sim::nwp::Reader;
using sli_si91x::send;

// Copies the address out of the caller's memory. The pointer must not be null; each call that uses
// this checks it beforehand.
ble::Address address_of(const void* a) {
  ble::Address out;
  std::memcpy(out.data(), a, out.size());
  return out;
}

// A null key gives sixteen zero bytes, so the message keeps the same shape. A caller for whom null
// has a meaning has to send that separately, as rsi_ble_ltk_req_reply does with its flag.
ble::Key16 key_of(const uint8_t* k) {
  ble::Key16 out{};
  if (k != nullptr) std::memcpy(out.data(), k, out.size());
  return out;
}

// A value of `length` bytes at `data`, of which the stack takes at most
// `most` (a longer one it refuses by its length alone).
struct Value {
  // Borrowed from the caller; may be null when length is 0.
  const void* data;
  // The length exactly as the caller gave it, not yet limited.
  uint16_t length;
  // Upper limit on the bytes read from data, not on the length reported.
  uint16_t most;
};

// The full length goes first, then at most `most` bytes. With length 40 and most 31 the message
// says 40 but holds 31 bytes, so the stack can still see that the value is too long and refuse it.
// Sending the clamped length instead would turn an error into a silently shortened value.
void put(Args& a, const Value& v) { a.put(v.length).bytes(v.data, v.length < v.most ? v.length : v.most); }
// Being non-templates, this overload and the one for Value are preferred over the general template
// below when the argument has exactly their type.
void put(Args& a, std::string_view text) { a.text(text); }
template <typename T>
void put(Args& a, const T& value) {
  a.put(value);
}

// A call's arguments in the order of the stack's parameters.
template <typename... T>
Args args_of(const T&... values) {
  // The comma fold below runs put() strictly left to right, so the order written at the call site
  // is the order in the message. Each argument also goes in with its own C++ type, so changing a
  // parameter's type changes the message as well as its signature.
  Args a;
  (put(a, values), ...);
  return a;
}

// What the call gave back: true (with *out) when its work succeeded.
template <typename T>
bool got(const HostBytes& reply, T* out) {
  // The value is read into a local first, so *out keeps its old content when the reply is empty or
  // too short.
  Reader r(reply);
  const T value = r.get<T>();
  if (r.ok()) *out = value;
  return r.ok();
}

// Sends a call that gives back one value, copied to *out when it came.
template <typename T>
sl_status_t send_for(const char* call, std::string params, Args args, T* out) {
  // T comes from the output pointer, so that pointer's type decides how the reply is read: a
  // uint8_t* takes one byte and a uint16_t* takes two.
  HostBytes reply;
  const sl_status_t status = send(call, std::move(params), std::move(args), &reply);
  // Writing *out depends on the reply, not on the status. A caller should look at the returned
  // status before using the value, since a call without a reply leaves the variable as it was.
  got(reply, out);
  return status;
}

}  // namespace

extern "C" {

// Replaces all ten callbacks at once: a null argument switches that event off, even if an earlier
// call had set it. The two callbacks of the extended registration are left alone.
void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t adv_report, rsi_ble_on_connect_t conn_status,
                                    rsi_ble_on_disconnect_t disconnect, rsi_ble_on_le_ping_payload_timeout_t ping,
                                    rsi_ble_on_phy_update_complete_t phy, rsi_ble_on_data_length_update_t data_length,
                                    rsi_ble_on_enhance_connect_t enhance,
                                    rsi_ble_on_directed_adv_report_event_t directed,
                                    rsi_ble_on_conn_update_complete_t conn_update,
                                    rsi_ble_on_remote_conn_params_request_t remote_params) {
  (void)g_routed;
  g_gap.adv_report = adv_report;
  g_gap.conn_status = conn_status;
  g_gap.disconnect = disconnect;
  g_gap.ping_timeout = ping;
  g_gap.phy_update = phy;
  g_gap.data_length = data_length;
  g_gap.enhance_connect = enhance;
  g_gap.directed_adv = directed;
  g_gap.conn_update = conn_update;
  g_gap.remote_conn_params = remote_params;
}

// Sets just these two entries of the same table, so it can be called before or after the main
// registration without either undoing the other.
void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t remote_features,
                                             rsi_ble_on_le_more_data_req_t more_data) {
  g_gap.remote_features = remote_features;
  g_gap.more_data = more_data;
}

void rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t request, rsi_bt_on_smp_response_t response,
                                    rsi_bt_on_smp_passkey_t passkey, rsi_bt_on_smp_failed_t failed,
                                    rsi_bt_on_encrypt_started_t encrypt_started,
                                    rsi_bt_on_smp_passkey_display_t passkey_display, rsi_bt_on_sc_passkey_t sc_passkey,
                                    rsi_bt_on_le_ltk_req_event_t ltk_request,
                                    rsi_bt_on_le_security_keys_t security_keys,
                                    rsi_bt_on_cli_smp_response_t cli_response, rsi_bt_on_sc_method_t sc_method) {
  // Assigned as a whole, so each registration replaces the complete previous set and nulls take
  // effect too.
  g_smp = {request,    response,    passkey,       failed,       encrypt_started, passkey_display,
           sc_passkey, ltk_request, security_keys, cli_response, sc_method};
}

// The unnamed parameters are there to keep the positions of the SDK's signature. Several
// neighbours share one type, so the compiler would not notice an argument shifted among them.
void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_write_event_t write,
    rsi_ble_on_gatt_prepare_write_event_t prepare_write, rsi_ble_on_execute_write_event_t execute_write,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_mtu_event_t mtu, rsi_ble_on_gatt_error_resp_t error_resp,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
    rsi_ble_on_gatt_client_event_t, rsi_ble_on_gatt_client_event_t,
    rsi_ble_on_event_indication_confirmation_t indication_confirmation, rsi_ble_on_gatt_client_event_t) {
  // The client-side results never arrive: this device is a GATT server only.
  g_gatt = {write, prepare_write, execute_write, mtu, error_resp, indication_confirmation};
}

// resp needs room for a whole six-byte address. It is written in one piece after the reply has
// been read completely, so a failed call never leaves half an address there.
int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
  if (resp == nullptr) return result(SL_STATUS_NULL_POINTER);
  HostBytes reply;
  const sl_status_t status = send(sim::nwp::call::rsi_bt_get_local_device_address, std::string(), {}, &reply);
  ble::Address address;
  if (got(reply, &address)) std::memcpy(resp, address.data(), address.size());
  return result(status);
}

// Both uses of the name are bounded: the log stops after 49 characters and strnlen stops at
// RSI_DEV_NAME_LEN, so a buffer of that length without a terminator is not read past its end. A
// longer name is cut to that limit without an error.
int32_t rsi_bt_set_local_name(uint8_t* local_name) {
  if (local_name == nullptr) return result(SL_STATUS_NULL_POINTER);
  const char* name = reinterpret_cast<const char*>(local_name);
  return result(send(sim::nwp::call::rsi_bt_set_local_name, fmt("name=%.49s", name),
                     args_of(std::string_view(name, strnlen(name, RSI_DEV_NAME_LEN)))));
}

// Works locally and sends nothing. ascii_addr must hold 18 bytes: six pairs of digits, five colons
// and the terminator. Both pointers are used unchecked and so must be valid.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii_addr, const uint8_t* hex_addr) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 6; ++i) {
    // The highest byte is printed first, the same order as addr() uses in the log.
    const uint8_t b = hex_addr[5 - i];
    ascii_addr[3 * i] = static_cast<uint8_t>(kDigits[b >> 4]);
    ascii_addr[3 * i + 1] = static_cast<uint8_t>(kDigits[b & 0xF]);
    // The separator slot of the last pair, index 17, takes the terminator instead of a colon.
    ascii_addr[3 * i + 2] = i == 5 ? 0 : ':';
  }
  return ascii_addr;
}

int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr) {
  if (random_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_set_random_address_with_value, cat(fmt("addr="), addr(random_addr)),
                     args_of(address_of(random_addr))));
}

// Null data is accepted together with a zero length, which sends an empty value. The log shows all
// data_len bytes while the message carries no more than RSI_BLE_MAX_ADV_DATA_LEN, so data must
// really be data_len bytes long.
int32_t rsi_ble_set_advertise_data(uint8_t* data, uint16_t data_len) {
  if (data == nullptr && data_len != 0) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_set_advertise_data,
                     cat(fmt("len=%u data=", data_len), hexs(data, data_len)),
                     args_of(Value{data, data_len, RSI_BLE_MAX_ADV_DATA_LEN})));
}

// The untyped pointer must refer to an rsi_ble_req_adv_t; nothing here can detect another type.
int32_t rsi_ble_start_advertising_with_values(void* rsi_ble_adv) {
  if (rsi_ble_adv == nullptr) return result(SL_STATUS_NULL_POINTER);
  const auto* a = static_cast<const rsi_ble_req_adv_t*>(rsi_ble_adv);
  // This call can only start advertising: a record with any status but 1 is refused here and no
  // message is sent. Stopping goes through rsi_ble_stop_advertising.
  if (a->status != 1) return result(SL_STATUS_INVALID_PARAMETER);
  // The fields are copied one by one into the link's own structure, so the layout of the SDK
  // record does not matter to the processor. A field added to the record has to be added here and
  // in the log text too.
  ble::AdvParams p;
  p.adv_type = a->adv_type;
  p.filter_type = a->filter_type;
  p.direct_addr_type = a->direct_addr_type;
  std::memcpy(p.direct_addr.data(), a->direct_addr, RSI_DEV_ADDR_LEN);
  p.adv_int_min = a->adv_int_min;
  p.adv_int_max = a->adv_int_max;
  p.own_addr_type = a->own_addr_type;
  p.adv_channel_map = a->adv_channel_map;
  std::string params =
      cat(fmt("adv_type=0x%02X filter_type=%u own_addr_type=%u interval=0x%X-0x%X channels=%u direct=%u/", p.adv_type,
              p.filter_type, p.own_addr_type, p.adv_int_min, p.adv_int_max, p.adv_channel_map, p.direct_addr_type),
          addr(a->direct_addr));
  return result(send(sim::nwp::call::rsi_ble_start_advertising_with_values, std::move(params), args_of(p)));
}

int32_t rsi_ble_stop_advertising(void) { return result(send(sim::nwp::call::rsi_ble_stop_advertising, std::string())); }

int32_t rsi_ble_clear_acceptlist(void) { return result(send(sim::nwp::call::rsi_ble_clear_acceptlist, std::string())); }

// The message puts the address before its type, the reverse of the log text. The log is for
// reading; the order in args_of() is the one the processor's handler depends on.
int32_t rsi_ble_addto_acceptlist(int8_t* dev_address, uint8_t dev_addr_type) {
  if (dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  const auto* a = reinterpret_cast<const uint8_t*>(dev_address);
  return result(send(sim::nwp::call::rsi_ble_addto_acceptlist, cat(fmt("type=%u addr=", dev_addr_type), addr(a)),
                     args_of(address_of(a), dev_addr_type)));
}

int32_t rsi_ble_disconnect(int8_t* dev_addr) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  const auto* a = reinterpret_cast<const uint8_t*>(dev_addr);
  return result(send(sim::nwp::call::rsi_ble_disconnect, cat(fmt("addr="), addr(a)), args_of(address_of(a))));
}

int32_t rsi_ble_set_local_irk_value(uint8_t* l_irk) {
  if (l_irk == nullptr) return result(SL_STATUS_NULL_POINTER);
  // Key material never enters the call log.
  return result(send(sim::nwp::call::rsi_ble_set_local_irk_value, std::string(), args_of(key_of(l_irk))));
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* resp) {
  if (resp == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send_for(sim::nwp::call::rsi_ble_get_resolving_list_size, std::string(), {}, resp));
}

// All three pointers are required whatever process_type says, even if an operation has no use for
// the keys. The log names the operation and the address but leaves out both keys, as in
// rsi_ble_set_local_irk_value.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, uint8_t* remote_dev_address,
                           uint8_t* peer_irk, uint8_t* local_irk) {
  if (remote_dev_address == nullptr || peer_irk == nullptr || local_irk == nullptr) {
    return result(SL_STATUS_NULL_POINTER);
  }
  return result(send(sim::nwp::call::rsi_ble_resolvlist,
                     cat(fmt("process=%u type=%u addr=", process_type, remote_dev_addr_type), addr(remote_dev_address)),
                     args_of(process_type, remote_dev_addr_type, address_of(remote_dev_address), key_of(peer_irk),
                             key_of(local_irk))));
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout) {
  return result(send(sim::nwp::call::rsi_ble_set_addr_resolution_enable, fmt("enable=%u timeout=%u", enable, tout),
                     args_of(enable, tout)));
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, uint8_t* remote_dev_address, uint8_t privacy_mode) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  // The log starts with the mode, but the message follows the parameter list: address type,
  // address, mode.
  return result(send(sim::nwp::call::rsi_ble_set_privacy_mode,
                     cat(fmt("mode=%u type=%u addr=", privacy_mode, remote_dev_addr_type), addr(remote_dev_address)),
                     args_of(remote_dev_addr_type, address_of(remote_dev_address), privacy_mode)));
}

int32_t rsi_ble_smp_pair_response(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_smp_pair_response,
                     cat(fmt("io=%u mitm=%u addr=", io_capability, mitm_req), addr(remote_dev_address)),
                     args_of(address_of(remote_dev_address), io_capability, mitm_req)));
}

// localltk may be null, for a reply that carries no key; the address may not.
int32_t rsi_ble_ltk_req_reply(uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* localltk) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  // Tells the processor whether the key field is meaningful, since the field is sent in either
  // case. The log likewise says "given" or "none" and never shows the key.
  const uint8_t given = localltk != nullptr ? 1 : 0;
  return result(
      send(sim::nwp::call::rsi_ble_ltk_req_reply,
           cat(fmt("type=0x%02X ltk=%s addr=", reply_type, localltk ? "given" : "none"), addr(remote_dev_address)),
           args_of(address_of(remote_dev_address), reply_type, given, key_of(localltk))));
}

// The result structure is filled only on SL_STATUS_OK; on an error it keeps what the caller had in
// it, so serv_handler must not be used then.
int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv) {
  if (p_resp_serv == nullptr) return result(SL_STATUS_NULL_POINTER);
  ble::Uuid uuid = uuid_of(serv_uuid);
  HostBytes reply;
  const sl_status_t status =
      send(sim::nwp::call::rsi_ble_add_service, cat(fmt("uuid="), uuid_text(uuid)), args_of(uuid), &reply);
  ble::ServiceAdded added;
  got(reply, &added);
  if (status == SL_STATUS_OK) {
    // The handler is a service number stored in a pointer, not an address: service 5 becomes the
    // pointer value 5. It must never be dereferenced, just handed back to rsi_ble_add_attribute.
    p_resp_serv->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(added.id));
    p_resp_serv->start_handle = added.start_handle;
  }
  return result(status);
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p) {
  if (p == nullptr) return result(SL_STATUS_NULL_POINTER);
  ble::Uuid uuid = uuid_of(p->att_uuid);
  // Undoes the cast made in rsi_ble_add_service and recovers the service number.
  const auto service = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->serv_handler));
  std::string params = cat(fmt("handle=0x%04X property=0x%02X config=0x%02X len=%u uuid=", p->handle, p->property,
                               p->config_bitmap, p->data_len),
                           uuid_text(uuid));
  // The record's data array is the limit for the value. A data_len larger than the array is
  // reported in full, yet no byte beyond the array is read.
  return result(send(
      sim::nwp::call::rsi_ble_add_attribute, std::move(params),
      args_of(service, p->handle, uuid, p->property, p->config_bitmap, Value{p->data, p->data_len, sizeof p->data})));
}

// Reads an attribute's value into the fixed array of the result. A value too big for it is cut,
// and the call can still succeed.
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* p) {
  if (p == nullptr) return result(SL_STATUS_NULL_POINTER);
  HostBytes reply;
  // The size of the array goes along with the handle, telling the processor how much of the value
  // the caller has room for.
  const sl_status_t status = send(sim::nwp::call::rsi_ble_get_local_att_value, fmt("handle=0x%04X", handle),
                                  args_of(handle, static_cast<uint16_t>(sizeof p->data)), &reply);
  // The value's whole length, and what fits of it.
  Reader r(reply);
  const auto length = r.get<uint16_t>();
  const Reader::Run value = r.bytes();
  // The size is limited again on this side, so the copy stays inside the array even if the reply
  // holds more than was asked for.
  if (r.ok()) std::memcpy(p->data, value.data, value.size < sizeof p->data ? value.size : sizeof p->data);
  if (status == SL_STATUS_OK) {
    p->handle = handle;
    // Reports the bytes usable in data, not the attribute's true length: with a 20-byte array and
    // a 40-byte value this is 20. A caller cannot tell a cut value from one that fits exactly.
    p->data_len = length < sizeof p->data ? length : sizeof p->data;
  }
  return result(status);
}

// The log shows at most the first 32 bytes but the full length, so a 100-byte value appears as
// len=100 with 64 hex digits. This limits the log alone; the message is bounded by
// RSI_BLE_MAX_DATA_LEN.
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
  if (p_data == nullptr && data_len != 0) return result(SL_STATUS_NULL_POINTER);
  return result(
      send(sim::nwp::call::rsi_ble_set_local_att_value,
           cat(fmt("handle=0x%04X len=%u data=", handle, data_len), hexs(p_data, data_len > 32 ? 32 : data_len)),
           args_of(handle, Value{p_data, data_len, RSI_BLE_MAX_DATA_LEN})));
}

// Has the same checks, argument order and size limit as rsi_ble_notify_value; what differs is the
// call name it is sent under. The log gives the length but not the value.
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
  if (dev_addr == nullptr || (p_data == nullptr && data_len != 0)) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_indicate_value,
                     cat(fmt("handle=0x%04X len=%u addr=", handle, data_len), addr(dev_addr)),
                     args_of(address_of(dev_addr), handle, Value{p_data, data_len, ble::kMostNotifiedValue})));
}

int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(
      send(sim::nwp::call::rsi_ble_indicate_confirm, cat(fmt("addr="), addr(dev_addr)), args_of(address_of(dev_addr))));
}

int32_t rsi_ble_gatt_write_response(uint8_t* dev_addr, uint8_t type) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_gatt_write_response, cat(fmt("type=%u addr=", type), addr(dev_addr)),
                     args_of(address_of(dev_addr), type)));
}

// The one-byte opcode and error code follow the 16-bit handle in the message; keep this order if a
// parameter is added.
int32_t rsi_ble_att_error_response(uint8_t* dev_addr, uint16_t handle, uint8_t opcode, uint8_t error_code) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(
      send(sim::nwp::call::rsi_ble_att_error_response,
           cat(fmt("handle=0x%04X opcode=0x%02X error=0x%02X addr=", handle, opcode, error_code), addr(dev_addr)),
           args_of(address_of(dev_addr), handle, opcode, error_code)));
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_set_wo_resp_notify_buf_info,
                     cat(fmt("mode=%u count=%u addr=", buf_mode, buf_cnt), addr(dev_addr)),
                     args_of(address_of(dev_addr), buf_mode, buf_cnt)));
}

// The structure is touched only when a complete name came back, and is then cleared first so that
// no part of an older name remains.
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* p) {
  if (p == nullptr) return result(SL_STATUS_NULL_POINTER);
  HostBytes reply;
  const sl_status_t status = send(sim::nwp::call::rsi_bt_get_local_name, std::string(), {}, &reply);
  Reader r(reply);
  const Reader::Run name = r.bytes();
  if (r.ok()) {
    std::memset(p, 0, sizeof *p);
    // One byte is kept back, so the cleared structure always leaves a terminator after the name.
    // name_len counts the characters without it.
    const size_t n = name.size < RSI_DEV_NAME_LEN - 1 ? name.size : RSI_DEV_NAME_LEN - 1;
    std::memcpy(p->name, name.data, n);
    p->name_len = static_cast<uint8_t>(n);
  }
  return result(status);
}

// resp is signed, and that type is what send_for() uses to read the reply, so negative signal
// strengths arrive intact.
int32_t rsi_bt_get_rssi(uint8_t* dev_addr, int8_t* resp) {
  if (dev_addr == nullptr || resp == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send_for(sim::nwp::call::rsi_bt_get_rssi, cat(fmt("addr="), addr(dev_addr)),
                         args_of(address_of(dev_addr)), resp));
}

// Sends no parameters of its own; rsi_ble_start_advertising_with_values is the variant that
// supplies them.
int32_t rsi_ble_start_advertising(void) {
  return result(send(sim::nwp::call::rsi_ble_start_advertising, std::string()));
}

// The length is one byte here and two in rsi_ble_set_advertise_data, but Value widens it, so both
// messages have the same layout.
int32_t rsi_ble_set_scan_response_data(uint8_t* data, uint8_t data_len) {
  if (data == nullptr && data_len != 0) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_set_scan_response_data,
                     cat(fmt("len=%u data=", data_len), hexs(data, data_len)),
                     args_of(Value{data, data_len, RSI_BLE_MAX_ADV_DATA_LEN})));
}

int32_t rsi_ble_get_device_state(uint8_t* resp) {
  if (resp == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send_for(sim::nwp::call::rsi_ble_get_device_state, std::string(), {}, resp));
}

// The size is widened to 16 bits before it is put in the message. Passing mtu_size directly would
// compile but put in a one-byte argument instead. The parameter's own type limits what can be
// asked for to 255.
int32_t rsi_ble_mtu_exchange_event(uint8_t* dev_addr, uint8_t mtu_size) {
  if (dev_addr == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_mtu_exchange_event, cat(fmt("mtu=%u addr=", mtu_size), addr(dev_addr)),
                     args_of(address_of(dev_addr), uint16_t{mtu_size})));
}

// The four numbers are passed on without a check of their ranges or of min_int against max_int;
// the returned status is the only sign that they were refused.
int32_t rsi_ble_conn_params_update(uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int, uint16_t latency,
                                   uint16_t timeout) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_conn_params_update,
                     cat(fmt("interval=%u-%u latency=%u timeout=%u addr=", min_int, max_int, latency, timeout),
                         addr(remote_dev_address)),
                     args_of(address_of(remote_dev_address), min_int, max_int, latency, timeout)));
}

int32_t rsi_ble_set_data_len(uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_set_data_len,
                     cat(fmt("octets=%u time=%u addr=", tx_octets, tx_time), addr(remote_dev_address)),
                     args_of(address_of(remote_dev_address), tx_octets, tx_time)));
}

// The signed address pointer is viewed as unsigned bytes; no byte changes its value. The coded_phy
// option is 16 bits wide, unlike the two before it.
int32_t rsi_ble_setphy(int8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
  if (remote_dev_address == nullptr) return result(SL_STATUS_NULL_POINTER);
  const auto* a = reinterpret_cast<const uint8_t*>(remote_dev_address);
  return result(send(sim::nwp::call::rsi_ble_setphy,
                     cat(fmt("tx=%u rx=%u coded=%u addr=", tx_phy, rx_phy, coded_phy), addr(a)),
                     args_of(address_of(a), tx_phy, rx_phy, coded_phy)));
}

// Null data is accepted just with a zero length. A value longer than kMostNotifiedValue is sent
// with its true length and its first bytes, so the refusal comes from the stack and not from here.
int32_t rsi_ble_notify_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data) {
  if (dev_addr == nullptr || (p_data == nullptr && data_len != 0)) return result(SL_STATUS_NULL_POINTER);
  return result(send(sim::nwp::call::rsi_ble_notify_value,
                     cat(fmt("handle=0x%04X len=%u addr=", handle, data_len), addr(dev_addr)),
                     args_of(address_of(dev_addr), handle, Value{p_data, data_len, ble::kMostNotifiedValue})));
}

}  // extern "C"

namespace {

// Reads a little-endian number at any alignment: 78 56 34 12 gives 0x12345678. The top byte is
// made unsigned before the shift because a value of 0x80 or more would otherwise overflow a signed
// int; the lower three cannot.
uint32_t le32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

// The fields both PER records share.
template <typename Record>
ble::PerSettings per_settings(const Record& r, bool transmit, uint8_t enable) {
  // A template because the transmit and receive records are separate types that merely name these
  // fields alike. The enable flag is passed in since its field name differs between them, and what
  // only transmission uses is left to the caller.
  ble::PerSettings p;
  p.transmit = transmit;
  p.enable = enable;
  p.access_address = le32(r.access_addr);
  p.phy_rate = r.phy_rate;
  p.rx_channel = r.rx_chnl_num;
  p.tx_channel = r.tx_chnl_num;
  p.hopping = r.freq_hop_en;
  return p;
}

// Covers the shared settings only; rsi_ble_per_transmit appends its own to this text.
std::string per_text(const ble::PerSettings& p) {
  return fmt("enable=%u access=0x%08X phy=%u rx_channel=%u tx_channel=%u hopping=%u", p.enable, p.access_address,
             p.phy_rate, p.rx_channel, p.tx_channel, p.hopping);
}

}  // namespace

extern "C" {

int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* r) {
  if (r == nullptr) return result(SL_STATUS_NULL_POINTER);
  ble::PerSettings p = per_settings(*r, true, r->transmit_enable);
  // Two bytes, low one first: 25 01 in hex gives 0x0125, or 293.
  p.length = static_cast<uint16_t>(r->pkt_len[0] | r->pkt_len[1] << 8);
  p.payload_type = r->payload_type;
  p.tx_power = r->tx_power;
  p.mode = r->transmit_mode;
  p.inter_packet_gap = r->inter_pkt_gap;
  p.packets = le32(r->num_pkts);
  // Built from the converted settings rather than from the raw record, so the log shows the same
  // numbers that are sent.
  std::string params = cat(per_text(p), fmt(" len=%u payload=%u power=%u mode=%u gap=%u packets=%u", p.length,
                                            p.payload_type, p.tx_power, p.mode, p.inter_packet_gap, p.packets));
  return result(send(sim::nwp::call::rsi_ble_per_transmit, std::move(params), args_of(p)));
}

int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* r) {
  if (r == nullptr) return result(SL_STATUS_NULL_POINTER);
  // Goes out in the same structure as a transmit request; the false flag is what marks it as
  // reception, and the fields for transmission alone are not set here.
  const ble::PerSettings p = per_settings(*r, false, r->receive_enable);
  return result(send(sim::nwp::call::rsi_ble_per_receive, per_text(p), args_of(p)));
}

// Counters are handed over only when the whole reply was read; otherwise the caller's structure
// keeps its old numbers, so check the status before using them.
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats) {
  if (per_stats == nullptr) return result(SL_STATUS_NULL_POINTER);
  HostBytes reply;
  const sl_status_t status = send(sim::nwp::call::rsi_bt_per_stats, fmt("cmd=%u", cmd_type), args_of(cmd_type), &reply);
  ble::PerStats s;
  if (got(reply, &s)) {
    // Fields that the reply has no value for read as zero instead of keeping old content.
    std::memset(per_stats, 0, sizeof *per_stats);
    per_stats->crc_fail_cnt = s.crc_fail;
    per_stats->crc_pass_cnt = s.crc_pass;
    per_stats->tx_dones = s.tx_dones;
    per_stats->rssi = s.rssi;
    // Filled from the count of good packets, so packets with a failed checksum are not in it: 90
    // passed and 10 failed gives 90, not 100.
    per_stats->id_pkts_rcvd = s.crc_pass;
  }
  return result(status);
}

// The last parameter is called mode here but appears as "payload" in the log text. All four are
// single bytes, so tx_len cannot exceed 255.
int32_t rsi_ble_tx_test_mode(uint8_t tx_rx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode) {
  return result(send(sim::nwp::call::rsi_ble_tx_test_mode,
                     fmt("channel=%u phy=%u len=%u payload=%u", tx_rx_channel, phy, tx_len, mode),
                     args_of(tx_rx_channel, phy, tx_len, mode)));
}

int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation) {
  return result(send(sim::nwp::call::rsi_ble_rx_test_mode,
                     fmt("channel=%u phy=%u modulation=%u", rx_channel, phy, modulation),
                     args_of(rx_channel, phy, modulation)));
}

// The packet count comes back in the reply that ends the test, as a 16-bit number. A null pointer
// is refused before anything is sent, so such a call does not end the test.
int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts) {
  if (num_of_pkts == nullptr) return result(SL_STATUS_NULL_POINTER);
  return result(send_for(sim::nwp::call::rsi_ble_end_test_mode, std::string(), {}, num_of_pkts));
}

// Returns the status in its own type, so it does not pass through result() as the int32_t calls
// do. The three values are forwarded unchecked.
sl_status_t sl_si91x_set_device_region(uint32_t operation_mode, uint32_t band, uint32_t region_code) {
  return send(sim::nwp::call::sl_si91x_set_device_region,
              fmt("operation_mode=%u band=%u region_code=%u", operation_mode, band, region_code),
              args_of(operation_mode, band, region_code));
}

sl_status_t sl_si91x_disable_radio(void) { return send(sim::nwp::call::sl_si91x_disable_radio, std::string()); }

}  // extern "C"
