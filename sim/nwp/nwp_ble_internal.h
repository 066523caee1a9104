// The BLE stack's state, shared by the stack (nwp_ble.cpp) and the phones
// (nwp_ble_phones.cpp). Everything here is guarded by stack_mutex().
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "rsi_ble_apis.h"
#include "sim/nwp_ble.h"

namespace sim::nwp::ble {

struct Attribute {
  uint16_t handle = 0;
  Uuid uuid;
  uint8_t property = 0;
  uint16_t config = 0;
  std::vector<uint8_t> value;
  uint32_t service = 0;  // the service it belongs to (0: the stack's own)
  bool is_service = false;
};

struct ResolvingEntry {
  uint8_t type = 0;
  Address address{};
  Key16 peer_irk{};
  Key16 local_irk{};
  uint8_t privacy_mode = 0;
};

// A phone: its identity, and the bond it keeps with the device.
struct Phone {
  std::string name;
  Address identity{};
  uint8_t identity_type = LE_PUBLIC_ADDRESS;
  Key16 irk{};
  bool use_rpa = false;  // connects with a resolvable private address
  bool ack = true;       // confirms indications at once
  // The bond.
  bool bonded = false;
  Address device_identity{};
  Key16 device_irk{};
  Key16 ltk{};
  uint16_t ediv = 0;
  std::array<uint8_t, 8> rand{};
  // What it brings to a connection (not kept in the state folder).
  int8_t rssi = -55;
  uint16_t mtu_max = 517;
  std::array<uint8_t, 8> features{};  // LE features: 0x20 of byte 0 data length extension, 0x01 of byte 1 2M PHY
  // Volatile.
  bool connected = false;
  std::vector<std::string> inbox;  // "notify 0x0013 64", "indicate 0x001C 6869"
  std::string last_write = "none";
  std::string last_security = "none";
};

struct Connection {
  bool up = false;
  std::string phone;
  Address air{};       // the phone's address on the air
  Address reported{};  // the address the device is told (the identity when resolved)
  uint8_t reported_type = 0;
  bool resolved = false;
  uint16_t mtu = 23;
  bool encrypted = false;
  bool pairing_requested = false;
  bool ltk_requested = false;
  bool write_pending = false;
  uint16_t write_handle = 0;
  std::vector<uint8_t> write_value;
  bool indication_pending = false;
  uint8_t tx_phy = 1, rx_phy = 1;
};

struct Stack {
  bool initialised = false;
  std::mt19937 rng;
  Address public_addr{};
  Address random_addr{};
  std::string name;
  std::map<uint16_t, Attribute> db;
  uint32_t next_service_id = 1;
  std::vector<uint8_t> adv_data;
  std::vector<uint8_t> scan_rsp;
  bool advertising = false;
  AdvParams adv;
  Address adv_address{};
  uint8_t adv_address_type = 0;
  std::vector<std::pair<Address, uint8_t>> accept_list;
  std::vector<ResolvingEntry> resolving;
  Key16 local_irk{};
  bool resolution = false;
  uint16_t rpa_timeout = 0;
  Connection conn;
  std::vector<Phone> phones;
  bool phones_loaded = false;
};

std::mutex& stack_mutex();
// Notified whenever a phone's pending write is answered or the connection ends.
std::condition_variable& stack_changed();
// The stack (initialised on first use); call with stack_mutex() held.
Stack& stack();
Stack& stack_locked_unchecked();

// Raises a BLE event: `value` is the status, reason or event id before the record.
void raise_bytes(EventKind kind, uint16_t value, const void* record, size_t size);
template <typename T>
void raise(EventKind kind, uint16_t value, const T& record) {
  raise_bytes(kind, value, &record, sizeof record);
}

void drop_connection(Stack& s, uint16_t reason, bool tell_device);
uint8_t cccd_bits(Stack& s, uint16_t value_handle);
bool is_cccd(const Attribute& a);
bool is_declaration(const Attribute& a);

// Privacy.
Address make_rpa(const Key16& irk);
bool is_rpa(const Address& a);
bool rpa_matches(const Key16& irk, const Address& a);
void random_bytes(uint8_t* out, size_t size);

// Phones (nwp_ble_phones.cpp).
Phone* find_phone(const std::string& name);
// A value notified or indicated to the connected phone.
void deliver(Stack& s, const char* kind, uint16_t handle, const std::vector<uint8_t>& value);
// The connected phone confirms the pending indication.
void confirm_indication(Stack& s);
// The device answered the pending write (0) or refused it with an ATT error.
void answer_write(Stack& s, uint8_t error);
// The device accepted the pairing: keys are made, both sides keep them.
void complete_pairing(Stack& s);
// The device answered the LTK request (positive with `ltk`, or negative).
void complete_encryption(Stack& s, bool positive, const Key16& ltk);

// The connection the call names, or null.
Connection* connection_of(Stack& s, const uint8_t* address);
// True when the radio runs a PER or direct test (nothing else may use it).
bool test_running();

std::string address_text(const Address& a);
std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace sim::nwp::ble
