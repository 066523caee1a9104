// The BLE part of the link to the network processor (sim/nwp_link.h): the
// plain values the SDK's rsi_* calls carry to the BLE stack, and the layout
// of the events the stack raises.
//
// A call's arguments are written in the order of its parameters: values as
// they are in memory (addresses, keys, UUIDs, parameter records), a text (the
// local name) as a run, and a value of some length (advertising data, an
// attribute's value) as its 16-bit length followed by a run of no more of its
// bytes than the stack takes: a longer value it refuses by its length alone,
// and its bytes past that never cross. What a call gives back (an address, a
// name, a value, counters) is its reply, in the same forms, written only when
// the stack's work succeeded: a reply is empty when the work failed or did
// not run.
//
// An event's id is kEventBase | its kind; its data is a 2-byte value
// (status, reason or event id, little-endian) followed by the event's record
// in the SDK's wire layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/nwp_link.h"

namespace sim::nwp::ble {

// ---- events ----

constexpr uint32_t kEventBase = 0x0B1E0000;
constexpr uint32_t kEventMask = 0xFFFF0000;

enum class EventKind : uint32_t {
  AdvReport = 1,
  Disconnect,
  PhyUpdate,
  DataLength,
  EnhanceConnect,
  ConnUpdate,
  RemoteConnParams,
  RemoteFeatures,
  MoreData,
  SmpRequest,
  SmpResponse,
  SmpFailed,
  EncryptStarted,
  LtkRequest,
  SecurityKeys,
  GattWrite,
  Mtu,
  IndicateConfirm,
};

constexpr size_t kEventValueSize = 2;

inline bool is_event(uint32_t id) { return (id & kEventMask) == kEventBase; }

inline Event make_event(EventKind kind, uint16_t value, const void* record, size_t size) {
  Event e;
  e.id = kEventBase | static_cast<uint32_t>(kind);
  e.data.resize(kEventValueSize + size);
  e.data[0] = static_cast<uint8_t>(value);
  e.data[1] = static_cast<uint8_t>(value >> 8);
  if (size != 0) std::memcpy(e.data.data() + kEventValueSize, record, size);
  return e;
}

// What a BLE event (is_event) holds; false when its data is too short to
// hold the value.
struct EventParts {
  EventKind kind{};
  uint16_t value = 0;
  const uint8_t* record = nullptr;  // into the event's data
  size_t size = 0;
};
inline bool parts_of(const Event& e, EventParts* out) {
  if (e.data.size() < kEventValueSize) return false;
  out->kind = static_cast<EventKind>(e.id & ~kEventMask);
  out->value = static_cast<uint16_t>(e.data[0] | e.data[1] << 8);
  out->record = e.data.data() + kEventValueSize;
  out->size = e.data.size() - kEventValueSize;
  return true;
}

// ---- the values calls carry ----

// The most of a notified or indicated value's bytes a call carries: what a
// notification or an indication holds at the largest MTU (517), less the
// ATT header. (The stack takes at most RSI_BLE_MAX_ADV_DATA_LEN bytes of
// advertising data and RSI_BLE_MAX_DATA_LEN of an attribute's value.)
constexpr uint16_t kMostNotifiedValue = 514;

using Address = std::array<uint8_t, 6>;  // least significant byte first
using Key16 = std::array<uint8_t, 16>;   // an IRK or an LTK

// A UUID as the stack keeps it: 16 bits, or 128 bits in the order of the text
// form (first byte first).
struct Uuid {
  uint8_t size = 2;
  uint16_t value16 = 0;
  std::array<uint8_t, 16> bytes{};
  std::string text() const;  // "2A19" or "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"
};

inline std::string Uuid::text() const {
  char t[40];
  if (size == 2) {
    snprintf(t, sizeof t, "%04X", value16);
    return t;
  }
  const auto& b = bytes;
  snprintf(t, sizeof t, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
           b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return t;
}

struct AdvParams {
  uint8_t adv_type = 0;
  uint8_t filter_type = 0;
  uint8_t direct_addr_type = 0;
  Address direct_addr{};
  uint16_t adv_int_min = 0;
  uint16_t adv_int_max = 0;
  uint8_t own_addr_type = 0;
  uint8_t adv_channel_map = 0;
};

// What adding a service gives back.
struct ServiceAdded {
  uint32_t id = 0;
  uint16_t start_handle = 0;
  uint16_t unused = 0;
};

// A packet error rate test's settings (transmit or receive).
struct PerSettings {
  bool transmit = true;  // else a receive test
  uint8_t enable = 0;
  uint32_t access_address = 0;
  uint8_t phy_rate = 0;
  uint8_t rx_channel = 0, tx_channel = 0;
  uint8_t hopping = 0;
  uint16_t length = 0;       // transmit only
  uint8_t payload_type = 0;  // transmit only
  uint8_t tx_power = 0;      // transmit only
  uint8_t mode = 0;          // transmit only: 0 burst, 1 continuous, 2 continuous wave
  uint8_t inter_packet_gap = 0;
  uint32_t packets = 0;  // transmit only; 0 without end
};

// A test's counters.
struct PerStats {
  uint16_t crc_fail = 0, crc_pass = 0, tx_dones = 0;
  int8_t rssi = 0;
};

}  // namespace sim::nwp::ble
