// The BLE stack's plain advertising (default parameters, scan response), the
// link controls a peripheral asks the phone for (MTU, data length, PHY,
// connection parameters), what it reads about the link (RSSI, device state)
// and notifications. Each request the phone answers comes back as the event
// a controller raises.
#include <algorithm>
#include <cstring>

#include "nwp_ble_internal.h"

namespace sim::nwp::ble {
namespace {

// Bounds for what a call may ask. The MTU bounds also floor the agreed value, and kMaxOctets and
// kMaxTime are reported as the receive side of a data length event.
constexpr uint16_t kMinMtu = 23;
constexpr uint16_t kMaxMtu = 517;
constexpr uint16_t kMaxOctets = 251;
constexpr uint16_t kMaxTime = 17040;
constexpr uint8_t kPhy1M = 1, kPhy2M = 2, kPhyCoded = 3;

Status err(int32_t code) { return static_cast<Status>(code); }

// Bit n of the LE feature set is bit n % 8 of byte n / 8: data length extension is bit 5, the 2M
// PHY bit 8 and the coded PHY bit 11, hence 0x08 of byte 1.
bool supports_dle(const Phone& p) { return (p.features[0] & 0x20) != 0; }
bool supports_2m(const Phone& p) { return (p.features[1] & 0x01) != 0; }
bool supports_coded(const Phone& p) { return (p.features[1] & 0x08) != 0; }

// The connected phone the call names: its connection and phone, or a status.
struct Link {
  // Both point into state guarded by stack_mutex(), so they hold only while the caller keeps the
  // lock.
  Connection* conn = nullptr;
  Phone* phone = nullptr;
};
// Both pointers are set only when this returns kOk; a connection whose phone can't be found counts
// as no connection.
Status link_of(Stack& s, const uint8_t* address, Link* out) {
  out->conn = connection_of(s, address);
  if (out->conn == nullptr) return err(RSI_ERROR_BLE_NO_CONNECTION);
  out->phone = find_phone(out->conn->phone);
  if (out->phone == nullptr) return err(RSI_ERROR_BLE_NO_CONNECTION);
  return kOk;
}

// The PHY both sides end up with for one direction's wish.
uint8_t agreed_phy(const Phone& p, uint8_t wish) {
  // The wish is a bit mask but the result is a PHY number. 2M wins over coded: 0x06 gives 2 if the
  // phone has 2M, 3 if it has only coded. With neither, 1M results even when its bit was not asked
  // for.
  if ((wish & 0x02) != 0 && supports_2m(p)) return kPhy2M;
  if ((wish & 0x04) != 0 && supports_coded(p)) return kPhyCoded;
  return kPhy1M;
}

}  // namespace

// Declares lk and s in the caller's own scope, so the lock lasts until the function returns.
// Wrapping this in a block would release it at once.
#define BLE_LINK_CALL()                   \
  if (!enabled()) return kNotInitialized; \
  std::lock_guard lk(stack_mutex());      \
  Stack& s = stack()

Status get_local_name(std::string* name) {
  BLE_LINK_CALL();
  *name = s.name;
  return kOk;
}

Status set_scan_response_data(const uint8_t* data, uint16_t length) {
  BLE_LINK_CALL();
  if (length > RSI_BLE_MAX_ADV_DATA_LEN) return err(RSI_ERROR_BLE_INVALID_PARAM);
  // Replaces the earlier data whole; a length of 0 leaves it empty.
  s.scan_rsp.assign(data, data + length);
  return kOk;
}

Status start_advertising_default() {
  AdvParams p;
  p.adv_type = 0x80;
  // Intervals count 0.625 ms units, so these are 160 ms and 320 ms.
  p.adv_int_min = 0x100;
  p.adv_int_max = 0x200;
  p.adv_channel_map = 7;
  p.own_addr_type = LE_PUBLIC_ADDRESS;
  return start_advertising(p);
}

Status get_rssi(const uint8_t* address, int8_t* rssi) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  *rssi = l.phone->rssi;
  return kOk;
}

Status get_device_state(uint8_t* state) {
  BLE_LINK_CALL();
  *state = static_cast<uint8_t>((s.advertising ? 0x01 : 0) | (s.conn.up ? 0x08 : 0));
  return kOk;
}

Status mtu_exchange(const uint8_t* address, uint16_t mtu) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  if (mtu < kMinMtu || mtu > kMaxMtu) return err(RSI_ERROR_BLE_INVALID_PARAM);
  // The smaller of both sides' limits, never under 23: a request of 247 to a phone with mtu_max
  // 185 gives 185.
  l.conn->mtu = std::max(kMinMtu, std::min(mtu, l.phone->mtu_max));
  rsi_ble_event_mtu_t m = {};
  // Events carry the address the device was told, which differs from the one on the air when a
  // private address was resolved.
  std::memcpy(m.dev_addr, l.conn->reported.data(), 6);
  m.mtu_size = l.conn->mtu;
  raise(EventKind::Mtu, 0, m);
  return kOk;
}

Status conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval, uint16_t latency,
                          uint16_t timeout) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  // The interval counts 1.25 ms and the time-out 10 ms, so the test below wants more than twice (1
  // + latency) * interval. With interval 40 and latency 4 the product is 200: time-out 50 is
  // refused, 51 passes.
  const bool in_range = min_interval >= 6 && max_interval <= 3200 && min_interval <= max_interval && latency <= 499 &&
                        timeout >= 10 && timeout <= 3200;
  // The supervision time-out must outlast the longest gap the latency allows.
  if (!in_range || uint32_t{timeout} * 4 <= (1u + latency) * max_interval) return err(RSI_ERROR_BLE_INVALID_PARAM);
  rsi_ble_event_conn_update_t u = {};
  std::memcpy(u.dev_addr, l.conn->reported.data(), 6);
  u.conn_interval = max_interval;
  u.conn_latency = latency;
  u.timeout = timeout;
  raise(EventKind::ConnUpdate, 0, u);
  return kOk;
}

Status set_data_length(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  if (tx_octets < 27 || tx_octets > kMaxOctets || tx_time < 328 || tx_time > kMaxTime) {
    return err(RSI_ERROR_BLE_INVALID_PARAM);
  }
  // Tested after the ranges, so bad numbers give the parameter error whatever the phone supports.
  if (!supports_dle(*l.phone)) return err(RSI_ERROR_BLE_UNSUPPORTED_REMOTE_FEATURE);
  rsi_ble_event_data_length_update_t d = {};
  std::memcpy(d.dev_addr, l.conn->reported.data(), 6);
  d.MaxTxOctets = tx_octets;
  d.MaxTxTime = tx_time;
  d.MaxRxOctets = kMaxOctets;
  d.MaxRxTime = kMaxTime;
  d.remote_dev_addr_type = l.conn->reported_type;
  raise(EventKind::DataLength, 0, d);
  return kOk;
}

Status set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  if (tx_phy == 0 || tx_phy > 7 || rx_phy == 0 || rx_phy > 7 || coded_phy > 2) return err(RSI_ERROR_BLE_INVALID_PARAM);
  l.conn->tx_phy = agreed_phy(*l.phone, tx_phy);
  l.conn->rx_phy = agreed_phy(*l.phone, rx_phy);
  rsi_ble_event_phy_update_t u = {};
  std::memcpy(u.dev_addr, l.conn->reported.data(), 6);
  u.TxPhy = l.conn->tx_phy;
  u.RxPhy = l.conn->rx_phy;
  raise(EventKind::PhyUpdate, 0, u);
  return kOk;
}

Status notify_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
  BLE_LINK_CALL();
  Link l;
  if (Status st = link_of(s, address, &l); st != kOk) return st;
  if (s.db.count(handle) == 0) return err(RSI_ERROR_BLE_ATT_INVALID_HANDLE);
  // A notification spends 3 bytes of the MTU on its opcode and handle, so 20 bytes fit at MTU 23.
  if (length > l.conn->mtu - 3) return err(RSI_ERROR_BLE_INVALID_LENGTH);
  deliver(s, "notify", handle, std::vector<uint8_t>(data, data + length));
  return kOk;
}

}  // namespace sim::nwp::ble
