// Simulated phones around the device, driven by the board endpoint's
// `phone` words: they see the advertising, connect with their identity or a
// resolvable private address, exchange the MTU, discover the database, read,
// write and subscribe, receive notifications and indications, pair, and come
// back as bonded phones. Their identities and bonds are kept in the state
// folder's "ble_phones.txt" (nwp_ble_phones_store.cpp, with the words' text
// parsers).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "nwp_ble_internal.h"
#include "nwp_ble_phones_internal.h"
#include "sim/cortex_m.h"
#include "sim/mac_address.h"
#include "sim/state_file.h"
#include "sim/word_parse.h"

namespace sim::nwp::ble {

// Plays the phones around the simulated device: phone_command turns each `phone` word into a
// change of the shared Stack and raises the events such a phone would cause. The Stack is guarded
// by one mutex, which phone_command, phones_load and the action armed by `at` lock; the other
// functions rely on their caller holding it. A write, an indication, a pairing or a key request is
// left open in s.conn. It is finished later by answer_write, confirm_indication, complete_pairing
// or complete_encryption, which also update what the phone remembers.
const char* const kPhoneUsage =
    "phone add NAME [identity=AA:BB:CC:DD:EE:FF] [random] [rpa] [rssi=-127..20] [mtu=N] [features=...] | phone "
    "remove|connect|disconnect|pair|forget|"
    "discover|scan|state?|inbox?|inbox-clear NAME | phone mtu NAME N | phone read NAME HANDLE | "
    "phone write NAME HANDLE HEX | phone subscribe NAME HANDLE notify|indicate|off | phone wait NAME [MS] | "
    "phone ack NAME on|off|now | phone rpa NAME on|off | phone set NAME [rssi=-127..20] [mtu=N] [features=dle,2m|none] "
    "| "
    "phone beacon? NAME | phone list | phone at CALL before|after connect|disconnect NAME";

namespace {

using namespace phones_detail;

// Once an inbox is full, deliver drops its oldest entry for each new one.
constexpr size_t kInboxLimit = 1000;
// The longest value `phone write` parses. The connection's MTU and the event's own buffer limit it
// further in write.
constexpr size_t kMaxValue = 512;

// The pointer leads into s.phones, so it holds only until a phone is added or removed. Look the
// phone up again after the mutex has been released.
Phone* phone_in(Stack& s, const std::string& name) {
  load_phones(s);
  for (Phone& p : s.phones) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The stack has a single connection, so at most one phone is connected at a time.
bool connected_phone(Stack& s, const Phone& p) { return s.conn.up && s.conn.phone == p.name; }

uint16_t le16(const uint16_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  return v;
}

// What a phone brings to a connection: "rssi=N", "mtu=N" (the largest it
// agrees to) and "features=" a comma list of dle, 2m and coded, or none.
// Empty when `word` is one of them and was applied, else the error.
std::optional<std::string> link_option(Phone& p, const std::string& word) {
  int64_t v = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (word.rfind("rssi=", 0) == 0) {
    if (!board::parse_in_range(word.substr(5), -127, 20, &v)) return "error rssi takes -127 to 20 (dBm)";
    p.rssi = static_cast<int8_t>(v);
    return "";
  }
  if (word.rfind("mtu=", 0) == 0) {
    if (!board::parse_in_range(word.substr(4), 23, 517, &v)) return "error mtu takes 23..517";
    p.mtu_max = static_cast<uint16_t>(v);
    return "";
  }
  if (word.rfind("features=", 0) == 0) {
    // Gathered apart and assigned at the end, so a bad item leaves the phone's features as they
    // were. "dle,2m" gives 0x20 in byte 0 and 0x01 in byte 1, and the new set replaces the old
    // one.
    std::array<uint8_t, 8> f{};
    std::istringstream list(word.substr(9));
    for (std::string item; std::getline(list, item, ',');) {
      if (item == "dle") {
        f[0] |= 0x20;
      } else if (item == "2m") {
        f[1] |= 0x01;
      } else if (item == "coded") {
        f[1] |= 0x08;
      } else if (item != "none") {
        return "error features takes dle, 2m, coded or none, separated by commas";
      }
    }
    p.features = f;
    return "";
  }
  // Not a link option at all. Callers must tell this from the empty string, which means the option
  // was applied.
  return std::nullopt;
}

// The phone is built in a local and stored only after every option has passed, so an error leaves
// nothing behind.
std::string add(Stack& s, const std::vector<std::string>& w) {
  if (w.size() < 3 || !valid_name(w[2])) return "error phone add takes NAME (letters, digits, _ and -)";
  if (phone_in(s, w[2]) != nullptr) return "error phone " + w[2] + " exists";
  Phone p;
  p.name = w[2];
  random_bytes(p.identity.data(), 6);
  // Addresses are held lowest byte first, so the top bits of the address are in byte 5.
  p.identity[5] &= 0x3F;  // a public address
  random_bytes(p.irk.data(), 16);
  for (size_t i = 3; i < w.size(); ++i) {
    if (w[i].rfind("identity=", 0) == 0) {
      if (!parse_address(w[i].substr(9), &p.identity)) return "error bad address " + w[i];
    } else if (w[i] == "random") {
      p.identity_type = LE_RANDOM_ADDRESS;
      p.identity[5] |= 0xC0;  // a static random address
    } else if (w[i] == "rpa") {
      p.use_rpa = true;
    } else if (auto e = link_option(p, w[i])) {
      if (!e->empty()) return *e;
    } else {
      return "error unknown option " + w[i];
    }
  }
  s.phones.push_back(p);
  save_phones(s);
  return "ok " + p.name + " identity=" + address_text(p.identity);
}

// Checks whether the device would accept the phone, sets up a new connection and raises its events
// in the order connection, features, key request. A refusal changes nothing.
std::string connect(Stack& s, Phone& p) {
  if (!enabled()) return "error the device's BLE is off";
  if (s.conn.up)
    return connected_phone(s, p) ? "error already connected" : "error the device is connected to " + s.conn.phone;
  if (!s.advertising) return "error refused: the device is not advertising";
  // `air` is the address used on the air and `reported` the one the device is told. They differ
  // only when the resolving list recognises a private address.
  Address air = p.use_rpa ? make_rpa(p.irk) : p.identity;
  uint8_t air_type = p.use_rpa ? LE_RANDOM_ADDRESS : p.identity_type;
  Address reported = air;
  uint8_t reported_type = air_type;
  bool resolved = false;
  if (p.use_rpa && s.resolution) {
    for (const ResolvingEntry& e : s.resolving) {
      // The first entry whose key produced the private address wins, and the device then sees that
      // entry's identity.
      if (rpa_matches(e.peer_irk, air)) {
        reported = e.address;
        reported_type = e.type;
        resolved = true;
        break;
      }
    }
  }
  // With these two filter types only listed peers may connect. The test uses the reported address,
  // so a phone with a changing private address passes if it was resolved to a listed identity.
  if (s.adv.filter_type == 2 || s.adv.filter_type == 3) {
    bool listed = std::any_of(s.accept_list.begin(), s.accept_list.end(), [&](const auto& entry) {
      // Only the lowest bit of the type counts, so types 0 and 2 are the same kind, and so are 1
      // and 3.
      return entry.first == reported && (entry.second & 1) == (reported_type & 1);
    });
    if (!listed) return "error refused by the accept list";
  }
  // A connection ends the advertising; the device has to start it again before another phone can
  // connect.
  s.advertising = false;
  // Starting from a fresh Connection drops any pending write, pairing or encryption of the
  // previous one.
  Connection c;
  c.up = true;
  c.phone = p.name;
  c.air = air;
  c.reported = reported;
  c.reported_type = reported_type;
  c.resolved = resolved;
  s.conn = c;
  p.connected = true;
  p.inbox.clear();
  p.last_write = "none";
  p.last_security = "none";
  rsi_ble_event_enhance_conn_status_t e = {};
  e.dev_addr_type = reported_type;
  std::memcpy(e.dev_addr, reported.data(), 6);
  // When the address was not resolved, this repeats the reported one.
  if (p.use_rpa) std::memcpy(e.peer_resolvlable_addr, air.data(), 6);
  if (s.adv_address_type == LE_RANDOM_ADDRESS) std::memcpy(e.local_resolvlable_addr, s.adv_address.data(), 6);
  e.role = 1;
  // In Bluetooth's units these are 24 x 1.25 ms = 30 ms and, for the timeout, 500 x 10 ms = 5 s.
  e.conn_interval = 0x18;
  e.supervision_timeout = 0x1F4;
  raise(EventKind::EnhanceConnect, 0, e);
  // The controller reads the phone's features at once.
  rsi_ble_event_remote_features_t features = {};
  std::memcpy(features.dev_addr, reported.data(), 6);
  std::memcpy(features.remote_features, p.features.data(), 8);
  raise(EventKind::RemoteFeatures, 0, features);
  // A phone that keeps a bond with this device asks for encryption at once.
  if (p.bonded && p.device_identity == s.public_addr) {
    rsi_bt_event_le_ltk_request_t r = {};
    std::memcpy(r.dev_addr, reported.data(), 6);
    // These two values name the key agreed at pairing. complete_encryption then compares the key
    // it is given with the phone's own.
    r.localediv = p.ediv;
    std::memcpy(r.localrand, p.rand.data(), 8);
    r.dev_addr_type = reported_type;
    s.conn.ltk_requested = true;
    raise(EventKind::LtkRequest, 0, r);
  }
  return std::string("ok connected addr=") + address_text(air) + " resolved=" + (resolved ? "yes" : "no");
}

std::string scan(Stack& s, Phone& p) {
  if (!enabled() || !s.advertising) return "phone scan none";
  // A bonded phone knows the device by its identity address, or by resolving its private address
  // with the key received at pairing.
  bool resolved = p.bonded && (s.adv_address == p.device_identity || rpa_matches(p.device_irk, s.adv_address));
  char t[120];
  snprintf(t, sizeof t, " type=0x%02X interval=0x%04X-0x%04X channels=%u filter=%u", s.adv.adv_type, s.adv.adv_int_min,
           s.adv.adv_int_max, s.adv.adv_channel_map, s.adv.filter_type);
  return "phone scan addr=" + address_text(s.adv_address) +
         (s.adv_address_type == LE_PUBLIC_ADDRESS ? " public" : " random") + " bonded=" + (resolved ? "yes" : "no") +
         " data=" + hex(s.adv_data) + t + " scan_rsp=" + hex(s.scan_rsp);
}

// The AD structures of the advertising and the scan response as a phone
// reads them: an iBeacon (Apple's company 0x004C, type 0x02, 21 bytes) and
// the complete or shortened local name.
std::string beacon(Stack& s) {
  if (!enabled() || !s.advertising) return "phone beacon none";
  std::string ibeacon, name;
  auto walk = [&](const std::vector<uint8_t>& d) {
    for (size_t i = 0; i < d.size();) {
      // The length byte counts the type and the value but not itself, hence the step of 1 + len
      // below.
      const size_t len = d[i];
      // A zero length, or one that reaches past the end, stops the walk. A length of 5 at index 28
      // of 31 bytes would need 34.
      if (len == 0 || i + 1 + len > d.size()) break;
      const uint8_t type = d[i + 1];
      const uint8_t* v = d.data() + i + 2;
      const size_t n = len - 1;
      // The 25 bytes are company 2, type 1, length 1, UUID 16, major 2, minor 2 and power 1. The
      // company is stored low byte first, major and minor high byte first.
      if (type == 0xFF && n == 25 && v[0] == 0x4C && v[1] == 0x00 && v[2] == 0x02 && v[3] == 0x15) {
        Uuid u;
        u.size = 16;
        std::copy(v + 4, v + 20, u.bytes.begin());
        char t[64];
        snprintf(t, sizeof t, " major=0x%04X minor=0x%04X power=0x%02X", v[20] << 8 | v[21], v[22] << 8 | v[23], v[24]);
        ibeacon = " ibeacon uuid=" + u.text() + t;
      } else if ((type == 0x09 || type == 0x08) && name.empty()) {
        // Spaces and unprintable bytes become dots, so the name stays one word in the reply.
        for (size_t k = 0; k < n; ++k) name += (v[k] > 0x20 && v[k] < 0x7F) ? static_cast<char>(v[k]) : '.';
        // The prefix makes `name` non-empty even for an empty name, so the first name found wins,
        // and the advertising is walked before the scan response.
        name = " name=" + name;
      }
      i += 1 + len;
    }
  };
  walk(s.adv_data);
  walk(s.scan_rsp);
  if (ibeacon.empty() && name.empty()) return "phone beacon none";
  return "phone beacon" + ibeacon + name;
}

std::string discover(Stack& s) {
  std::string text = "phone discover";
  bool first = true;
  char h[12];
  for (const auto& [handle, a] : s.db) {
    // Characteristic declarations are left out, because the value's own entry already shows the
    // UUID and the properties.
    if (!a.is_service && a.uuid.size == 2 && a.uuid.value16 == 0x2803) continue;
    snprintf(h, sizeof h, "0x%04X", handle);
    text += first ? " " : " | ";
    first = false;
    if (a.is_service) {
      text += std::string(h) + " service " + a.uuid.text();
    } else if (is_cccd(a)) {
      text += std::string(h) + " cccd";
    } else {
      char props[12];
      snprintf(props, sizeof props, "0x%02X", a.property);
      text += std::string(h) + " char " + a.uuid.text() + " props=" + props;
    }
  }
  return text;
}

// Answers from the stored value at once, without raising an event. The codes are the attribute
// protocol's: 0x01 for an invalid handle, 0x02 for reading not permitted.
std::string read(Stack& s, long handle) {
  auto it = s.db.find(static_cast<uint16_t>(handle));
  if (it == s.db.end()) return "phone read error 0x01";
  const Attribute& a = it->second;
  // Bit 0x02 of the properties allows reading; declarations and subscription descriptors can be
  // read without it.
  if (!is_declaration(a) && !is_cccd(a) && (a.property & 0x02) == 0) return "phone read error 0x02";
  return "phone read " + (a.value.empty() ? std::string("-") : hex(a.value));
}

// Starts a write and returns before the device has answered. "ok" means only that the phone sent
// it: the outcome, even an immediate refusal, is in last_write, which `phone wait` and `phone
// state?` show.
std::string write(Stack& s, Phone& p, long handle, const std::vector<uint8_t>& value) {
  // The connection has room for one handle and one value, so a second write would overwrite the
  // first.
  if (s.conn.write_pending) return "error a write is still pending";
  // A write spends 3 bytes of the MTU on its opcode and handle: an MTU of 23 leaves 20 for the
  // value.
  if (value.size() > static_cast<size_t>(s.conn.mtu - 3)) {
    return "error the value is longer than the MTU allows (" + std::to_string(s.conn.mtu - 3) + ")";
  }
  auto it = s.db.find(static_cast<uint16_t>(handle));
  if (it == s.db.end()) {
    p.last_write = "error 0x01";
    return "ok";
  }
  // Bit 0x08 of the properties allows writing; 0x03 is the protocol's code for writing not
  // permitted.
  if ((it->second.property & 0x08) == 0) {
    p.last_write = "error 0x03";
    return "ok";
  }
  // The event's buffer can be smaller than the MTU allows; 0x0D is the code for an invalid value
  // length.
  if (value.size() > sizeof(rsi_ble_event_write_t::att_value)) {
    p.last_write = "error 0x0D";
    return "ok";
  }
  rsi_ble_event_write_t e = {};
  std::memcpy(e.dev_addr, s.conn.reported.data(), 6);
  le16(static_cast<uint16_t>(handle), e.handle);
  e.length = static_cast<uint8_t>(value.size());
  e.pkt_type = 2;
  if (!value.empty()) std::memcpy(e.att_value, value.data(), value.size());
  s.conn.write_pending = true;
  s.conn.write_handle = static_cast<uint16_t>(handle);
  // Held here and put into the database only when answer_write reports success.
  s.conn.write_value = value;
  p.last_write = "pending";
  raise(EventKind::GattWrite, 0, e);
  return "ok";
}

std::string wait_write(Phone& p, std::unique_lock<std::mutex>& lk, long ms) {
  // Copied because the phone may be removed while the wait has released the mutex, which would
  // leave `p` dangling.
  const std::string name = p.name;
  auto pending = [&] {
    Stack& s = stack();
    return s.conn.up && s.conn.phone == name && s.conn.write_pending;
  };
  {
    sim::HostWait idle;
    // Waiting releases the mutex, which lets the device's answer in. The wait ends with the
    // answer, when the connection is gone or belongs to another phone, or at the timeout, when the
    // reply still reads "pending".
    stack_changed().wait_for(lk, std::chrono::milliseconds(ms), [&] { return !pending(); });
  }
  // Looked up again by name, since the list may have changed during the wait.
  Phone* again = phone_in(stack(), name);
  return "phone write " + (again == nullptr ? std::string("none") : again->last_write);
}

// Each value is kept to one word so that the reply splits at spaces: "error 0x03" becomes
// "error:0x03", and "encryption failed" becomes "failed".
std::string state(Stack& s, const Phone& p) {
  bool up = connected_phone(s, p);
  return "phone state " + p.name + " identity=" + address_text(p.identity) + " connected=" + (up ? "yes" : "no") +
         " encrypted=" + (up && s.conn.encrypted ? "yes" : "no") + " mtu=" + std::to_string(up ? s.conn.mtu : 0) +
         " bonded=" + (p.bonded ? "yes" : "no") + " rpa=" + (p.use_rpa ? "on" : "off") + " write=" +
         (p.last_write.find(' ') == std::string::npos ? p.last_write
                                                      : p.last_write.substr(0, p.last_write.find(' ')) + ":" +
                                                            p.last_write.substr(p.last_write.find(' ') + 1)) +
         " security=" + (p.last_security == "encryption failed" ? std::string("failed") : p.last_security);
}

// "phone at CALL before|after connect|disconnect NAME": the phone acts once,
// the next time the processor runs CALL (before its work, or right after
// it), as a phone on the air does whenever it likes.
std::string at(const std::vector<std::string>& w) {
  if (w.size() != 6 || (w[3] != "before" && w[3] != "after") || (w[4] != "connect" && w[4] != "disconnect")) {
    return "error phone at takes CALL before|after connect|disconnect NAME";
  }
  // Checked now so that a wrong name is reported at once; the armed action checks again, since the
  // phone may be gone by then.
  if (phone_in(stack(), w[5]) == nullptr) return "error no phone " + w[5];
  const std::string verb = w[4], name = w[5];
  // The strings are captured by value because `w` is gone when the call finally runs.
  const bool armed = at_call(w[2], w[3] == "after", [verb, name] {
    // The action locks the mutex itself, so it must not run on a thread that already holds it.
    std::lock_guard lk(stack_mutex());
    Stack& s = stack();
    Phone* p = phone_in(s, name);
    if (p == nullptr) return;
    if (verb == "connect") {
      // The reply text is dropped, so a connection refused at that moment leaves no trace here.
      connect(s, *p);
    } else if (connected_phone(s, *p)) {
      // 0x13 is the Bluetooth reason for a connection ended by the remote user.
      drop_connection(s, 0x13, true);
    }
  });
  return armed ? "ok" : "error unknown call " + w[2];
}

}  // namespace

Phone* find_phone(const std::string& name) { return phone_in(stack(), name); }

// Adds one inbox line made of the kind, the handle as four hex digits and the bytes in hex, or "-"
// for an empty value. If the connection's phone is no longer listed, nothing is recorded.
void deliver(Stack& s, const char* kind, uint16_t handle, const std::vector<uint8_t>& value) {
  Phone* p = phone_in(s, s.conn.phone);
  if (p == nullptr) return;
  if (p->inbox.size() >= kInboxLimit) p->inbox.erase(p->inbox.begin());
  char h[12];
  snprintf(h, sizeof h, " 0x%04X ", handle);
  p->inbox.push_back(kind + std::string(h) + (value.empty() ? std::string("-") : hex(value)));
}

void confirm_indication(Stack& s) {
  if (!s.conn.up || !s.conn.indication_pending) return;
  // Cleared before the event, so one indication is confirmed once; a further call returns above.
  s.conn.indication_pending = false;
  rsi_ble_set_att_resp_t r = {};
  std::memcpy(r.dev_addr, s.conn.reported.data(), 6);
  raise(EventKind::IndicateConfirm, 0, r);
}

// Closes the write that `write` left pending: error 0 stores the value, anything else leaves the
// database alone and becomes the phone's last_write, for example "error 0x03".
void answer_write(Stack& s, uint8_t error) {
  Connection& c = s.conn;
  c.write_pending = false;
  Phone* p = phone_in(s, c.phone);
  if (error == 0) {
    // Searched again because the attribute may have gone since the write began.
    auto it = s.db.find(c.write_handle);
    if (it != s.db.end()) {
      it->second.value = c.write_value;
      // A subscription descriptor is kept at exactly two bytes: a one-byte write of 01 becomes 01
      // 00.
      if (is_cccd(it->second)) it->second.value.resize(2, 0);
    }
  }
  if (p != nullptr) {
    char t[16];
    snprintf(t, sizeof t, "error 0x%02X", error);
    p->last_write = error == 0 ? "ok" : t;
  }
  // Wakes wait_write, which rechecks the pending mark under the mutex.
  stack_changed().notify_all();
}

// Makes the keys, records the bond on the phone's side and raises the encryption event, then the
// keys event.
void complete_pairing(Stack& s) {
  Connection& c = s.conn;
  Phone* p = phone_in(s, c.phone);
  if (p == nullptr) return;
  if (std::all_of(s.local_irk.begin(), s.local_irk.end(), [](uint8_t b) { return b == 0; })) {
    random_bytes(s.local_irk.data(), 16);
  }
  Key16 ltk;
  std::array<uint8_t, 8> rand;
  uint16_t ediv;
  random_bytes(ltk.data(), 16);
  random_bytes(rand.data(), 8);
  random_bytes(reinterpret_cast<uint8_t*>(&ediv), 2);
  rsi_bt_event_encryption_enabled_t enc = {};
  std::memcpy(enc.dev_addr, c.reported.data(), 6);
  enc.enabled = 1;
  enc.sc_enable = 1;
  enc.localediv = ediv;
  std::memcpy(enc.localrand, rand.data(), 8);
  std::memcpy(enc.localltk, ltk.data(), 16);
  enc.dev_addr_type = c.reported_type;
  rsi_bt_event_le_security_keys_t keys = {};
  // This event carries the address used on the air, where the one above carries the reported
  // address; the identity has its own fields below.
  std::memcpy(keys.dev_addr, c.air.data(), 6);
  std::memcpy(keys.local_irk, s.local_irk.data(), 16);
  std::memcpy(keys.remote_irk, p->irk.data(), 16);
  // The phone's own key values are drawn only for the event and not kept. A later reconnection
  // relies on the local ones stored below.
  random_bytes(reinterpret_cast<uint8_t*>(&keys.remote_ediv), 2);
  random_bytes(keys.remote_rand, 16);
  random_bytes(keys.remote_ltk, 16);
  keys.Identity_addr_type = p->identity_type;
  std::memcpy(keys.Identity_addr, p->identity.data(), 6);
  keys.dev_addr_type = p->use_rpa ? LE_RANDOM_ADDRESS : p->identity_type;
  c.encrypted = true;
  p->bonded = true;
  p->device_identity = s.public_addr;
  // With the device's identity and this key, scan can recognise the device after its address
  // changes.
  p->device_irk = s.local_irk;
  p->ltk = ltk;
  p->ediv = ediv;
  p->rand = rand;
  p->last_security = "paired";
  // The bond is saved before the events go out, so it is already kept when the device learns of
  // it.
  save_phones(s);
  raise(EventKind::EncryptStarted, 0, enc);
  raise(EventKind::SecurityKeys, 0, keys);
}

// Settles a bonded phone's key request. A negative reply, a bond forgotten meanwhile and a
// different key all end in the failure path.
void complete_encryption(Stack& s, bool positive, const Key16& ltk) {
  Connection& c = s.conn;
  Phone* p = phone_in(s, c.phone);
  if (p == nullptr) return;
  if (positive && p->bonded && ltk == p->ltk) {
    c.encrypted = true;
    p->last_security = "encrypted";
    rsi_bt_event_encryption_enabled_t enc = {};
    std::memcpy(enc.dev_addr, c.reported.data(), 6);
    enc.enabled = 1;
    enc.sc_enable = 1;
    enc.localediv = p->ediv;
    std::memcpy(enc.localrand, p->rand.data(), 8);
    std::memcpy(enc.localltk, ltk.data(), 16);
    enc.dev_addr_type = c.reported_type;
    raise(EventKind::EncryptStarted, 0, enc);
    return;
  }
  // The keys do not match: the phone gives up and disconnects.
  p->last_security = "encryption failed";
  rsi_bt_event_smp_failed_t f = {};
  std::memcpy(f.dev_addr, c.reported.data(), 6);
  raise(EventKind::SmpFailed, 0x06, f);
  // Comes after SmpFailed, so that the device hears why before the link goes. 0x05 is the
  // Bluetooth code for an authentication failure.
  drop_connection(s, 0x05, true);
}

bool phones_load(std::string* error) {
  std::unique_lock lk(stack_mutex());
  return load_phones(stack(), error);
}

// Runs one command: w[1] is the verb and, for most verbs, w[2] the phone. Problems come back as
// text starting with "error".
std::string phone_command(const std::vector<std::string>& w) {
  // A unique_lock, because `wait` has to give the mutex up while it sleeps.
  std::unique_lock lk(stack_mutex());
  Stack& s = stack();
  load_phones(s);
  if (w.size() < 2) return std::string("error usage: ") + kPhoneUsage;
  const std::string& verb = w[1];
  if (verb == "list" && w.size() == 2) {
    std::string text = "phone list";
    for (const Phone& p : s.phones) text += " " + p.name;
    return text;
  }
  // These two come before the lookup because their third word is not an existing phone: `add` has
  // a new name there and `at` a call.
  if (verb == "add") return add(s, w);
  if (verb == "at") return at(w);
  if (w.size() < 3) return std::string("error usage: ") + kPhoneUsage;
  Phone* p = phone_in(s, w[2]);
  if (p == nullptr) return "error no phone " + w[2];
  const size_t n = w.size();
  if (verb == "remove" && n == 3) {
    // Disconnected first, while the phone is still in the list.
    if (connected_phone(s, *p)) drop_connection(s, 0x13, true);
    // Copied because `p` points into the list that remove_if is about to shift.
    std::string name = p->name;
    s.phones.erase(std::remove_if(s.phones.begin(), s.phones.end(), [&](const Phone& q) { return q.name == name; }),
                   s.phones.end());
    save_phones(s);
    return "ok";
  }
  if (verb == "state?" && n == 3) return state(s, *p);
  if (verb == "scan" && n == 3) return scan(s, *p);
  if (verb == "beacon?" && n == 3) return beacon(s);
  if (verb == "set" && n >= 4) {
    // Options are applied to a copy, so an error in a later one leaves the phone unchanged.
    Phone changed = *p;
    for (size_t i = 3; i < n; ++i) {
      auto e = link_option(changed, w[i]);
      if (!e) return "error unknown option " + w[i];
      if (!e->empty()) return *e;
    }
    *p = changed;
    return "ok";
  }
  if (verb == "inbox?" && n == 3) {
    std::string text = "phone inbox";
    for (size_t i = 0; i < p->inbox.size(); ++i) text += (i ? " | " : " ") + p->inbox[i];
    return text;
  }
  if (verb == "inbox-clear" && n == 3) {
    p->inbox.clear();
    return "ok";
  }
  if (verb == "rpa" && n == 4 && (w[3] == "on" || w[3] == "off")) {
    p->use_rpa = w[3] == "on";
    save_phones(s);
    return "ok";
  }
  if (verb == "forget" && n == 3) {
    // Only the phone forgets. Its key stays in memory, but connect and complete_encryption ignore
    // it without the bond mark.
    p->bonded = false;
    save_phones(s);
    return "ok";
  }
  if (verb == "connect" && n == 3) return connect(s, *p);
  if (verb == "wait" && (n == 3 || n == 4)) {
    // Thirty seconds unless MS is given; 0 just reports the present result.
    int64_t ms = 30000;
    if (n == 4 && !board::parse_in_range(w[3], 0, 600000, &ms)) return "error phone wait takes NAME [MS]";
    // The lock is handed over so that the wait can release it; `p` must not be used afterwards.
    return wait_write(*p, lk, ms);
  }
  // Everything below needs the connection.
  static const char* const kConnected[] = {"disconnect", "pair",  "mtu",       "discover",
                                           "read",       "write", "subscribe", "ack"};
  // Unknown verbs are caught before the connection test, so a typing error gets the usage text and
  // not "is not connected".
  if (std::find(std::begin(kConnected), std::end(kConnected), verb) == std::end(kConnected)) {
    return std::string("error usage: ") + kPhoneUsage;
  }
  if (!connected_phone(s, *p)) return "error " + p->name + " is not connected";
  if (verb == "disconnect" && n == 3) {
    drop_connection(s, 0x13, true);
    return "ok";
  }
  if (verb == "discover" && n == 3) return discover(s);
  if (verb == "pair" && n == 3) {
    if (s.conn.pairing_requested) return "error pairing in progress";
    s.conn.pairing_requested = true;
    rsi_bt_event_smp_resp_t r = {};
    std::memcpy(r.dev_addr, s.conn.reported.data(), 6);
    r.io_cap = 3;
    r.auth_req = 0x2D;
    r.min_req_key_size = 16;
    r.ini_key_distribution = 0x07;
    r.rsp_key_distribution = 0x07;
    // Only opens the pairing; the bond and keys come from complete_pairing.
    raise(EventKind::SmpResponse, 0, r);
    return "ok";
  }
  int64_t v = 0;
  if (verb == "mtu" && n == 4) {
    if (!board::parse_in_range(w[3], 23, 517, &v)) return "error phone mtu takes NAME 23..517";
    s.conn.mtu = static_cast<uint16_t>(v);
    rsi_ble_event_mtu_t m = {};
    std::memcpy(m.dev_addr, s.conn.reported.data(), 6);
    m.mtu_size = s.conn.mtu;
    raise(EventKind::Mtu, 0, m);
    return "ok";
  }
  if (verb == "ack" && n == 4) {
    if (w[3] == "on" || w[3] == "off") {
      p->ack = w[3] == "on";
      return "ok";
    }
    // Confirms one waiting indication by hand and leaves the on/off setting as it is.
    if (w[3] == "now") {
      if (!s.conn.indication_pending) return "error no indication to confirm";
      confirm_indication(s);
      return "ok";
    }
    return "error phone ack takes NAME on|off|now";
  }
  if (verb == "read" && n == 4) {
    if (!board::parse_in_range(w[3], 0, 0xFFFF, &v)) return "error bad handle " + w[3];
    return read(s, v);
  }
  if (verb == "write" && n == 5) {
    std::vector<uint8_t> value;
    if (!board::parse_in_range(w[3], 0, 0xFFFF, &v)) return "error bad handle " + w[3];
    if (!parse_hex(w[4], &value, kMaxValue)) return "error bad value (hex bytes, or - for none)";
    return write(s, *p, v, value);
  }
  if (verb == "subscribe" && n == 5) {
    // The limit is 0xFFFE because the descriptor is looked for one handle further on.
    if (!board::parse_in_range(w[3], 0, 0xFFFE, &v)) return "error bad handle " + w[3];
    uint8_t bits = w[4] == "notify" ? 1 : w[4] == "indicate" ? 2 : w[4] == "off" ? 0 : 0xFF;
    if (bits == 0xFF) return "error phone subscribe takes NAME HANDLE notify|indicate|off";
    // The descriptor must directly follow the value: subscribing to 0x0012 writes to 0x0013.
    auto it = s.db.find(static_cast<uint16_t>(v + 1));
    if (it == s.db.end() || !is_cccd(it->second)) return "error no descriptor to subscribe at " + w[3];
    // Subscribing is an ordinary write, so the device sees it as one and the descriptor changes
    // only once it is accepted. "notify" sends 01 00 and "indicate" 02 00.
    return write(s, *p, v + 1, {bits, 0});
  }
  // A known verb with the wrong number of words ends up here.
  return std::string("error usage: ") + kPhoneUsage;
}

}  // namespace sim::nwp::ble
