// The network processor's BLE stack: the GATT server's database, advertising
// with its accept list, privacy (resolving list, resolvable private
// addresses), the security manager, and one connection to a simulated phone.
// The phones themselves are in nwp_ble_phones.cpp; both share the state here.
#include "nwp_ble_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mbedtls/aes.h"
#include "sim/core.h"
#include "sim/mac_address.h"
#include "sim/nwp_wifi.h"

namespace sim::nwp::ble {

namespace {

constexpr uint16_t kUuidPrimaryService = 0x2800;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidCccd = 0x2902;
// resolving_list_size reports this number and resolving_list enforces it, so the firmware's idea
// of the limit and the real one cannot drift apart.
constexpr size_t kResolvingListSize = 5;
constexpr size_t kAcceptListSize = 8;

// A size of 2 marks value16 as the valid field; code that compares 16-bit UUIDs tests the size
// before it reads value16.
Uuid uuid16(uint16_t v) {
  Uuid u;
  u.size = 2;
  u.value16 = v;
  return u;
}

// The value of a characteristic declaration: properties, value handle and UUID, with the low byte
// first. declaration(0x02, 3, 0x2A00) gives 02 03 00 00 2A.
std::vector<uint8_t> declaration(uint8_t properties, uint16_t value_handle, uint16_t uuid) {
  return {properties, static_cast<uint8_t>(value_handle), static_cast<uint8_t>(value_handle >> 8),
          static_cast<uint8_t>(uuid), static_cast<uint8_t>(uuid >> 8)};
}

// Replaces whatever stood at the handle. The service id and config keep their defaults, so
// add_service and add_attribute fill them in afterwards.
void put_attribute(Stack& s, uint16_t handle, Uuid uuid, uint8_t property, std::vector<uint8_t> value,
                   bool is_service = false) {
  Attribute a;
  a.handle = handle;
  a.uuid = uuid;
  a.property = property;
  a.value = std::move(value);
  a.is_service = is_service;
  s.db[handle] = std::move(a);
}

// The stack's own GAP and GATT services at handles 1 to 9.
void build_builtin_database(Stack& s) {
  // Services the firmware added go too, so it has to add them again after a reboot.
  s.db.clear();
  put_attribute(s, 1, uuid16(kUuidPrimaryService), 0x02, {0x00, 0x18}, true);
  // A service's entry carries the service's own UUID, as add_service stores it, and is known as a
  // service by its is_service flag. The 0x2800 passed above is therefore replaced at once; the
  // same goes for handle 6.
  s.db[1].uuid = uuid16(0x1800);
  put_attribute(s, 2, uuid16(kUuidCharacteristic), 0x02, declaration(0x02, 3, 0x2A00));
  // set_local_name writes to handle 3 directly, so the device name has to stay at this handle.
  put_attribute(s, 3, uuid16(0x2A00), 0x02, std::vector<uint8_t>(s.name.begin(), s.name.end()));
  put_attribute(s, 4, uuid16(kUuidCharacteristic), 0x02, declaration(0x02, 5, 0x2A01));
  put_attribute(s, 5, uuid16(0x2A01), 0x02, {0x00, 0x00});
  put_attribute(s, 6, uuid16(kUuidPrimaryService), 0x02, {0x01, 0x18}, true);
  s.db[6].uuid = uuid16(0x1801);
  put_attribute(s, 7, uuid16(kUuidCharacteristic), 0x02, declaration(0x20, 8, 0x2A05));
  put_attribute(s, 8, uuid16(0x2A05), 0x20, {0x00, 0x00, 0x00, 0x00});
  // The descriptor must directly follow its value at handle 8, because cccd_bits looks one handle
  // further. Both bytes zero means nobody is subscribed.
  put_attribute(s, 9, uuid16(kUuidCccd), 0x0A, {0x00, 0x00});
}

// Puts back what a reboot forgets. The phones, the public address, the random generator and the
// service id counter are left alone. It does not tell a connected phone anything, so the reboot
// hook calls drop_connection first.
void reset_volatile(Stack& s) {
  // The name has to be set before the database is built, since handle 3 gets a copy of it.
  s.name = "SiWx917";
  s.random_addr = {};
  s.adv_data.clear();
  s.scan_rsp.clear();
  s.advertising = false;
  s.adv = {};
  s.accept_list.clear();
  s.resolving.clear();
  s.local_irk = {};
  s.resolution = false;
  s.conn = {};
  build_builtin_database(s);
}

// A null address equals nothing, so connection_of answers null for it instead of reading through
// it.
bool same(const uint8_t* a, const Address& b) { return a != nullptr && std::memcmp(a, b.data(), 6) == 0; }

std::string hex_bytes(const uint8_t* data, size_t size) {
  std::string text;
  char b[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(b, sizeof b, "%02X", data[i]);
    text += b;
  }
  return text;
}

}  // namespace

// Addresses are held least significant byte first, while the text form starts with the most
// significant one, hence the reversal.
std::string address_text(const Address& a) { return sim::mac_text(sim::reversed(a)); }

std::string hex(const std::vector<uint8_t>& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

// Matches the address the firmware was told for this connection, the one its disconnect event
// carries as well. The pointer refers into the shared state and is good only while the stack's
// lock is held.
Connection* connection_of(Stack& s, const uint8_t* address) {
  if (!s.conn.up || !same(address, s.conn.reported)) return nullptr;
  return &s.conn;
}

// ---- privacy ----

// The address hash of a resolvable private address: the low 24 bits of the
// IRK's AES-128 encryption of the random part.
std::array<uint8_t, 3> address_hash(const Key16& irk, const uint8_t* prand) {
  // AES takes the block most significant byte first: 13 zero bytes of padding, then the random
  // part, whose bytes are stored the other way round and so are swapped.
  uint8_t in[16] = {};
  in[13] = prand[2];
  in[14] = prand[1];
  in[15] = prand[0];
  uint8_t out[16];
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, irk.data(), 128);
  mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, in, out);
  mbedtls_aes_free(&aes);
  // The last three output bytes are the low 24 bits; they are returned least significant first,
  // ready to compare with bytes 0 to 2 of an Address.
  return {out[15], out[14], out[13]};
}

// Bytes 0 to 2 hold the hash and bytes 3 to 5 the random part it was computed from. The caller
// holds the stack's lock, since the random generator is shared.
Address make_rpa(const Key16& irk) {
  Address a;
  uint8_t prand[3];
  random_bytes(prand, sizeof prand);
  // The top two bits must be 01, the mark of a resolvable address that is_rpa looks for: 0xFF
  // becomes 0x7F and 0x00 becomes 0x40. This comes before the hash, which covers these bits too.
  prand[2] = static_cast<uint8_t>((prand[2] & 0x3F) | 0x40);
  auto h = address_hash(irk, prand);
  a = {h[0], h[1], h[2], prand[0], prand[1], prand[2]};
  return a;
}

bool is_rpa(const Address& a) { return (a[5] & 0xC0) == 0x40; }

// Recomputes the hash from the address's own random part and compares it with the one it carries.
// An IRK of zeros counts as no key and matches nothing.
bool rpa_matches(const Key16& irk, const Address& a) {
  if (!is_rpa(a) || std::all_of(irk.begin(), irk.end(), [](uint8_t b) { return b == 0; })) return false;
  auto h = address_hash(irk, a.data() + 3);
  return h[0] == a[0] && h[1] == a[1] && h[2] == a[2];
}

// Takes no lock, because callers already hold the stack's mutex and it is not recursive. The
// generator is seeded in stack(), which must have run before.
void random_bytes(uint8_t* out, size_t size) {
  Stack& s = stack_locked_unchecked();
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(s.rng());
}

// ---- state ----

Stack& stack_locked_unchecked() {
  // Allocated once and not deleted, so no destructor runs at exit while a host thread may still
  // use it. The mutex and the condition variable below are kept the same way.
  static Stack* s = new Stack;
  return *s;
}

std::mutex& stack_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& stack_changed() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

// The first use sets the state up. The flag is a plain field, so the caller must hold stack_mutex.
Stack& stack() {
  Stack& s = stack_locked_unchecked();
  if (!s.initialised) {
    s.initialised = true;
    // Seeded afresh in each process, so private addresses differ from run to run.
    s.rng.seed(std::random_device{}());
    // The radio's fixed public address (an address of its own per device
    // is not needed by anything that runs here).
    s.public_addr = sim::nwp::wifi::ble_address();
    reset_volatile(s);
  }
  return s;
}

// Callers may hold the stack's mutex here, and raise_event takes the processor's mutex inside it.
// Nothing may take the two in the opposite order, or the threads could deadlock.
void raise_bytes(EventKind kind, uint16_t value, const void* record, size_t size) {
  raise_event(make_event(kind, value, record, size));
}

// Ends the connection on both sides and does nothing when there is none. The event record and the
// phone's name are taken from the connection, so it is cleared only after both have been used.
void drop_connection(Stack& s, uint16_t reason, bool tell_device) {
  if (!s.conn.up) return;
  rsi_ble_event_disconnect_t d = {};
  std::memcpy(d.dev_addr, s.conn.reported.data(), 6);
  d.dev_type = s.conn.reported_type;
  Phone* phone = find_phone(s.conn.phone);
  if (phone != nullptr) {
    // A phone still waiting for the answer to a write learns that it will not come.
    if (s.conn.write_pending) phone->last_write = "error disconnected";
    phone->connected = false;
  }
  // Subscriptions last for one connection: every client configuration goes back to zero, and the
  // next phone has to subscribe again.
  for (auto& [handle, a] : s.db) {
    if (a.uuid.size == 2 && a.uuid.value16 == kUuidCccd) a.value.assign(2, 0);
  }
  s.conn = {};
  if (tell_device) raise_bytes(EventKind::Disconnect, reason, &d, sizeof d);
  // Wakes host threads waiting for a change of state; they go on once the caller releases the
  // mutex.
  stack_changed().notify_all();
}

// BLE runs once the processor has booted with bit 2 of coex_mode set: 13 (binary 1101) has it, 9
// (binary 1001) does not. Both getters take the processor's mutex and release it again, so
// BLE_CALL asks before it takes the stack's.
bool enabled() {
  if (boot_state() != BootState::Started) return false;
  return (boot_config().coex_mode & 0x4) != 0;
}

namespace {

struct Registrar {
  Registrar() {
    // end_run calls the hooks with the processor's mutex released, so taking the stack's mutex
    // here keeps the lock order.
    on_reboot([] {
      std::lock_guard lk(stack_mutex());
      Stack& s = stack();
      // Must come before reset_volatile, which would wipe the connection and leave the phone
      // marked as connected. No event is raised, as end_run empties the event queue after the
      // hooks anyway.
      drop_connection(s, 0, false);
      reset_volatile(s);
    });
  }
};

// Every call first checks that BLE runs and takes the stack's lock.
#define BLE_CALL()                        \
  if (!enabled()) return kNotInitialized; \
  std::lock_guard lk(stack_mutex());      \
  Stack& s = stack();                     \
  (void)s

// Constructed during static initialisation, so the hook is in place before main runs.
const Registrar registrar;

}  // namespace

Status get_local_address(uint8_t* out) {
  BLE_CALL();
  std::memcpy(out, s.public_addr.data(), 6);
  return kOk;
}

Status set_local_name(const std::string& name) {
  BLE_CALL();
  // A name may have up to 49 bytes; a longer one is refused and the old name stays.
  if (name.size() >= 50) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  s.name = name;
  // Handle 3 is what a phone reads as the device name, so it must change together with s.name.
  s.db[3].value.assign(name.begin(), name.end());
  return kOk;
}

Status set_random_address(const uint8_t* address) {
  BLE_CALL();
  std::memcpy(s.random_addr.data(), address, 6);
  return kOk;
}

Status set_advertise_data(const uint8_t* data, uint16_t length) {
  BLE_CALL();
  if (length > RSI_BLE_MAX_ADV_DATA_LEN) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  s.adv_data.assign(data, data + length);
  return kOk;
}

// A refused start changes nothing. A start while already advertising replaces the parameters and
// chooses the address anew.
Status start_advertising(const AdvParams& params) {
  BLE_CALL();
  if (s.conn.up || test_running()) return static_cast<Status>(RSI_ERROR_BLE_DISALLOWED);
  // The channel map has one bit for each of the three advertising channels, so 1 to 7 are valid.
  // Equal minimum and maximum intervals pass.
  if (params.adv_int_min > params.adv_int_max || params.adv_channel_map == 0 || params.adv_channel_map > 7) {
    return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  }
  s.adv = params;
  s.advertising = true;
  // A private address needs all three: an own-address type that asks for it, address resolution
  // switched on, and a local IRK that has been set.
  bool private_address =
      (params.own_addr_type == LE_RESOLVABLE_PUBLIC_ADDRESS || params.own_addr_type == LE_RESOLVABLE_RANDOM_ADDRESS) &&
      s.resolution && std::any_of(s.local_irk.begin(), s.local_irk.end(), [](uint8_t b) { return b; });
  if (private_address) {
    s.adv_address = make_rpa(s.local_irk);
    // A resolvable private address is a kind of random address, and scanners are told so.
    s.adv_address_type = LE_RANDOM_ADDRESS;
  } else if (params.own_addr_type == LE_RANDOM_ADDRESS) {
    s.adv_address = s.random_addr;
    s.adv_address_type = LE_RANDOM_ADDRESS;
  } else {
    s.adv_address = s.public_addr;
    s.adv_address_type = LE_PUBLIC_ADDRESS;
  }
  return kOk;
}

Status stop_advertising() {
  BLE_CALL();
  // The parameters and the address stay, so describe_advertising still shows the last ones with
  // the state "off".
  s.advertising = false;
  return kOk;
}

Status clear_accept_list() {
  BLE_CALL();
  s.accept_list.clear();
  return kOk;
}

// Entries are not compared with those present, so an address added twice takes two of the eight
// places.
Status add_to_accept_list(const uint8_t* address, uint8_t type) {
  BLE_CALL();
  if (s.accept_list.size() >= kAcceptListSize) return static_cast<Status>(RSI_ERROR_BLE_LIST_FULL);
  Address a;
  std::memcpy(a.data(), address, 6);
  s.accept_list.push_back({a, type});
  return kOk;
}

Status disconnect(const uint8_t* address) {
  BLE_CALL();
  if (connection_of(s, address) == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  // 0x16 is the Bluetooth reason for a connection ended by the local host. The firmware gets the
  // disconnect event for its own request too.
  drop_connection(s, 0x16, true);
  return kOk;
}

// Takes effect at the next start_advertising, which is where the advertised address is made.
Status set_local_irk(const uint8_t* irk) {
  BLE_CALL();
  std::memcpy(s.local_irk.data(), irk, 16);
  return kOk;
}

Status resolving_list_size(uint8_t* size) {
  BLE_CALL();
  *size = kResolvingListSize;
  return kOk;
}

// Process 1 adds an entry, 2 removes one and 3 clears the list. Type and address together identify
// an entry. The address is copied before the choice, so it must be readable even for a clear.
Status resolving_list(uint8_t process, uint8_t type, const uint8_t* address, const uint8_t* peer_irk,
                      const uint8_t* local_irk) {
  BLE_CALL();
  Address a;
  std::memcpy(a.data(), address, 6);
  auto same_entry = [&](const ResolvingEntry& e) { return e.type == type && e.address == a; };
  switch (process) {
    case 1: {
      // Checked before the size, so repeating an entry of a full list gives "invalid parameter"
      // and not "list full".
      if (std::any_of(s.resolving.begin(), s.resolving.end(), same_entry)) {
        return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
      }
      if (s.resolving.size() >= kResolvingListSize) return static_cast<Status>(RSI_ERROR_BLE_LIST_FULL);
      ResolvingEntry e;
      e.type = type;
      e.address = a;
      std::memcpy(e.peer_irk.data(), peer_irk, 16);
      std::memcpy(e.local_irk.data(), local_irk, 16);
      s.resolving.push_back(e);
      return kOk;
    }
    case 2: {
      auto it = std::find_if(s.resolving.begin(), s.resolving.end(), same_entry);
      if (it == s.resolving.end()) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
      s.resolving.erase(it);
      return kOk;
    }
    case 3: s.resolving.clear(); return kOk;
    default: return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  }
}

Status set_address_resolution(uint8_t enable, uint16_t timeout_s) {
  BLE_CALL();
  // A timeout of zero is refused even when the call switches resolution off.
  if (enable > 1 || timeout_s == 0) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  s.resolution = enable == 1;
  s.rpa_timeout = timeout_s;
  return kOk;
}

// The device must already be in the resolving list with the same type; otherwise the mode has
// nowhere to go and the call fails.
Status set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode) {
  BLE_CALL();
  if (mode > 1) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  for (auto& e : s.resolving) {
    if (e.type == type && same(address, e.address)) {
      e.privacy_mode = mode;
      return kOk;
    }
  }
  return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
}

Status smp_pair_response(const uint8_t* address, uint8_t io_capability, uint8_t mitm) {
  BLE_CALL();
  (void)io_capability;
  (void)mitm;
  Connection* c = connection_of(s, address);
  if (c == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  if (!c->pairing_requested) return static_cast<Status>(RSI_ERROR_BLE_NOTHING_PENDING);
  // Cleared before pairing completes, so one request takes one answer; a second response gets
  // "nothing pending".
  c->pairing_requested = false;
  complete_pairing(s);
  return kOk;
}

Status ltk_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* ltk) {
  BLE_CALL();
  Connection* c = connection_of(s, address);
  if (c == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  if (!c->ltk_requested) return static_cast<Status>(RSI_ERROR_BLE_NOTHING_PENDING);
  c->ltk_requested = false;
  Key16 key{};
  // Without a key the reply counts as negative, whatever its type says: type 1 with a null ltk
  // reaches complete_encryption as a refusal.
  bool positive = (reply_type & 0x01) != 0 && ltk != nullptr;
  if (positive) std::memcpy(key.data(), ltk, 16);
  complete_encryption(s, positive, key);
  return kOk;
}

Status add_service(const Uuid& uuid, uint32_t* service_id, uint16_t* start_handle) {
  BLE_CALL();
  // The service goes behind the highest handle in use. With just the built-in services, which end
  // at 9, the first one gets handle 10.
  uint16_t handle = s.db.empty() ? 1 : static_cast<uint16_t>(s.db.rbegin()->first + 1);
  if (handle > 0xFF00) return static_cast<Status>(RSI_ERROR_BLE_LIST_FULL);
  std::vector<uint8_t> value;
  if (uuid.size == 2) {
    value = {static_cast<uint8_t>(uuid.value16), static_cast<uint8_t>(uuid.value16 >> 8)};
  } else {
    // The value holds the UUID in the reverse of the order in uuid.bytes, in line with the low
    // byte first of the short form above.
    value.assign(uuid.bytes.rbegin(), uuid.bytes.rend());
  }
  put_attribute(s, handle, uuid, 0x02, value, true);
  // add_attribute finds the service by this id, so it must be stored before the id is handed out.
  s.db[handle].service = s.next_service_id;
  *service_id = s.next_service_id++;
  *start_handle = handle;
  return kOk;
}

// The firmware chooses the handle itself. Zero, a handle in use, an overlong value or an unknown
// service id is refused before the database is touched.
Status add_attribute(uint32_t service_id, uint16_t handle, const Uuid& uuid, uint8_t property, uint16_t config,
                     const uint8_t* data, uint16_t length) {
  BLE_CALL();
  if (handle == 0 || s.db.count(handle) != 0 || length > RSI_BLE_MAX_DATA_LEN) {
    return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  }
  bool known_service = std::any_of(s.db.begin(), s.db.end(), [&](const auto& entry) {
    return entry.second.is_service && entry.second.service == service_id;
  });
  if (!known_service) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  put_attribute(s, handle, uuid, property, std::vector<uint8_t>(data, data + length));
  s.db[handle].service = service_id;
  s.db[handle].config = config;
  return kOk;
}

// *length gets the full size even when less is copied: a value of 20 bytes read with a capacity of
// 8 gives a length of 20 and the first 8 bytes.
Status get_local_att_value(uint16_t handle, uint8_t* data, uint16_t capacity, uint16_t* length) {
  BLE_CALL();
  auto it = s.db.find(handle);
  if (it == s.db.end()) return static_cast<Status>(RSI_ERROR_BLE_ATT_INVALID_HANDLE);
  const auto& v = it->second.value;
  *length = static_cast<uint16_t>(v.size());
  std::memcpy(data, v.data(), std::min<size_t>(v.size(), capacity));
  return kOk;
}

// Stores the value and, when the connected phone has subscribed, also sends it as a notification.
// The store comes first, so a length error from the MTU check concerns the sending alone.
Status set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data) {
  BLE_CALL();
  auto it = s.db.find(handle);
  if (it == s.db.end()) return static_cast<Status>(RSI_ERROR_BLE_ATT_INVALID_HANDLE);
  if (length > RSI_BLE_MAX_DATA_LEN) return static_cast<Status>(RSI_ERROR_BLE_INVALID_LENGTH);
  it->second.value.assign(data, data + length);
  uint8_t cccd = cccd_bits(s, handle);
  if (s.conn.up && (cccd & 0x01) != 0) {
    // A notification spends 3 bytes of the MTU on its opcode and handle: an MTU of 23 leaves 20
    // for the value.
    if (length > s.conn.mtu - 3) return static_cast<Status>(RSI_ERROR_BLE_INVALID_LENGTH);
    deliver(s, "notify", handle, it->second.value);
  }
  return kOk;
}

Status indicate_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
  BLE_CALL();
  Connection* c = connection_of(s, address);
  if (c == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  auto it = s.db.find(handle);
  if (it == s.db.end()) return static_cast<Status>(RSI_ERROR_BLE_ATT_INVALID_HANDLE);
  if ((cccd_bits(s, handle) & 0x02) == 0) return static_cast<Status>(RSI_ERROR_BLE_DISALLOWED);
  // ATT allows one indication at a time, so the next has to wait for the confirmation. This and
  // the length are checked before the value is stored, so a refused call leaves the database as it
  // was.
  if (c->indication_pending) return static_cast<Status>(RSI_ERROR_BLE_BUSY);
  if (length > c->mtu - 3) return static_cast<Status>(RSI_ERROR_BLE_INVALID_LENGTH);
  it->second.value.assign(data, data + length);
  c->indication_pending = true;
  deliver(s, "indicate", handle, it->second.value);
  Phone* phone = find_phone(c->phone);
  // A phone set to acknowledge confirms at once. Otherwise the indication stays pending, and
  // further ones get "busy" until it is confirmed.
  if (phone != nullptr && phone->ack) confirm_indication(s);
  return kOk;
}

Status indicate_confirm(const uint8_t* address) {
  BLE_CALL();
  // This device never receives indications as a client: nothing awaits a
  // confirmation from it.
  if (connection_of(s, address) == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  return static_cast<Status>(RSI_ERROR_BLE_NOTHING_PENDING);
}

Status write_response(const uint8_t* address, uint8_t type) {
  BLE_CALL();
  Connection* c = connection_of(s, address);
  if (c == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  if (!c->write_pending || type != 0) return static_cast<Status>(RSI_ERROR_BLE_NOTHING_PENDING);
  // Zero is the success answer; att_error_response passes its error code through the same
  // function.
  answer_write(s, 0);
  return kOk;
}

Status att_error_response(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error) {
  BLE_CALL();
  (void)opcode;
  Connection* c = connection_of(s, address);
  if (c == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  // The error must name the handle being written, and it may not be zero, since answer_write would
  // take that as success.
  if (!c->write_pending || handle != c->write_handle || error == 0) {
    return static_cast<Status>(RSI_ERROR_BLE_NOTHING_PENDING);
  }
  answer_write(s, error);
  return kOk;
}

// The arguments are checked but nothing is stored: the setting has no effect on notifications
// here.
Status set_notify_buffers(const uint8_t* address, uint8_t mode, uint8_t count) {
  BLE_CALL();
  if (connection_of(s, address) == nullptr) return static_cast<Status>(RSI_ERROR_BLE_NO_CONNECTION);
  if (mode > 1 || count == 0) return static_cast<Status>(RSI_ERROR_BLE_INVALID_PARAM);
  return kOk;
}

// Expects the descriptor directly behind the value, for example at 9 for the value at 8. Bit 0 of
// the result means notifications and bit 1 indications; a missing descriptor reads as not
// subscribed.
uint8_t cccd_bits(Stack& s, uint16_t value_handle) {
  auto it = s.db.find(static_cast<uint16_t>(value_handle + 1));
  if (it == s.db.end() || it->second.uuid.size != 2 || it->second.uuid.value16 != kUuidCccd) return 0;
  return it->second.value.empty() ? 0 : it->second.value[0];
}

bool is_cccd(const Attribute& a) { return a.uuid.size == 2 && a.uuid.value16 == kUuidCccd; }
bool is_declaration(const Attribute& a) {
  // Services are told by their flag, because their uuid field holds the service's own UUID and not
  // 0x2800.
  return a.is_service || (a.uuid.size == 2 && a.uuid.value16 == kUuidCharacteristic);
}

std::string describe_advertising() {
  std::lock_guard lk(stack_mutex());
  Stack& s = stack();
  char t[200];
  snprintf(t, sizeof t,
           "ble adv %s addr=%s data=%s type=0x%02X filter=%u own=%u direct=%s/%u interval=0x%04X-0x%04X channels=%u",
           s.advertising ? "on" : "off", address_text(s.adv_address).c_str(), hex(s.adv_data).c_str(), s.adv.adv_type,
           s.adv.filter_type, s.adv.own_addr_type, address_text(s.adv.direct_addr).c_str(), s.adv.direct_addr_type,
           s.adv.adv_int_min, s.adv.adv_int_max, s.adv.adv_channel_map);
  // What follows varies in length with the lists and the name, so it is appended to a string and
  // not squeezed into the fixed buffer.
  std::string text = t;
  text += " accept=";
  for (size_t i = 0; i < s.accept_list.size(); ++i) {
    text += (i ? "," : "") + address_text(s.accept_list[i].first) + "/" + std::to_string(s.accept_list[i].second);
  }
  text += " resolving=" + std::to_string(s.resolving.size());
  text += std::string(" resolution=") + (s.resolution ? "on" : "off");
  text += " connected=" + (s.conn.up ? s.conn.phone : std::string("-"));
  // Written in hex, so a space or an unprintable byte in the name cannot break up the line.
  text += " name=" + hex(std::vector<uint8_t>(s.name.begin(), s.name.end()));
  text += " scan_rsp=" + hex(s.scan_rsp);
  return text;
}

void reset() {
  std::lock_guard lk(stack_mutex());
  Stack& s = stack();
  // Cleared directly and not through drop_connection: the phones are forgotten as well, and the
  // firmware gets no event.
  s.conn = {};
  reset_volatile(s);
  s.phones.clear();
  s.phones_loaded = false;
}

}  // namespace sim::nwp::ble
