// The network processor's Wi-Fi radio and the air around it: access points,
// scans, joins with their security checks, the station's own reaction to a
// network that goes and comes back, and module-state events.
#include "sim/nwp_wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sim/cortex_m.h"
#include "sim/nwp_calls.h"

namespace sim::nwp::wifi {
namespace {

// Models one Wi-Fi station and the access points around it, all kept in a single Air behind one
// mutex. Joining and rejoining pick a network with choose and record it with set_joined; the
// module-state event is then raised from a copy of the link, after the mutex is released. A scan
// copies the access points and either finishes at once or is held until scan_end, and its networks
// travel in the event or wait in the stored list. Frames pass in either direction only while the
// link is joined. A reboot clears the station's side but leaves the access points, while reset
// clears both.
struct Air {
  std::mutex mutex;
  std::vector<AccessPoint> aps;
  uint32_t bssids_made = 0;
  // The station.
  Link link;
  JoinRequest joined_with;  // kept while joined or lost, to join again
  std::vector<ScanEntry> stored;
  ClientConfig client;
  // Kept across both a reboot and reset; only air_set_sink replaces it.
  std::function<void(const uint8_t*, size_t)> sink;
  // Scans still to be swallowed: each returns kInProgress and no result event follows.
  uint32_t silent_scans = 0;
  // Scans still to be held back until scan_end is called.
  uint32_t held_scans = 0;
  // The scan that runs until `scan_end` (one at a time, as on a radio).
  bool scanning = false;
  // Taken when the scan starts, so access points added or removed while it is held do not show in
  // its result.
  std::vector<ScanEntry> held_found;
  bool held_in_event = false;
};

// Made on first use and never deleted, so it is still there for threads and static destructors
// that run at exit.
Air& air() {
  static Air* a = new Air;
  return *a;
}

bool enterprise(uint8_t s) {
  return s == kWpaEnterprise || s == kWpa2Enterprise || s == kWpa3Enterprise || s == kWpa3TransitionEnterprise;
}

// Whether a station asking for `asked` can join a network secured with `offered`.
bool compatible(uint8_t asked, uint8_t offered) {
  // Stands before the equality test, so a request that names the very same enterprise code is
  // refused too.
  if (enterprise(offered)) return false;  // the station has no enterprise credentials
  if (asked == offered) return true;
  switch (offered) {
    case kWpaWpa2Mixed: return asked == kWpa || asked == kWpa2;
    case kWpa3Transition: return asked == kWpa2 || asked == kWpa3;
    default: break;
  }
  // The reverse case: a station that accepts either kind meets a network of one kind. Asking for
  // kWpaWpa2Mixed where kWpa2 is offered falls out of the switch and is accepted here.
  if (asked == kWpaWpa2Mixed) return offered == kWpa || offered == kWpa2;
  if (asked == kWpa3Transition) return offered == kWpa2 || offered == kWpa3;
  return false;
}

// The best network for `request` (strongest signal first), or the status
// that explains why there is none.
Status choose(const std::vector<AccessPoint>& aps, const JoinRequest& request, const AccessPoint** out) {
  // A request whose BSSID is all zeros takes any access point with the right SSID.
  static const Mac kAny{};
  Status why = kNoApFound;
  const AccessPoint* best = nullptr;
  for (const AccessPoint& ap : aps) {
    if (ap.ssid != request.ssid || (request.bssid != kAny && request.bssid != ap.bssid)) continue;
    if (!compatible(request.security, ap.security)) {
      // A mismatch replaces only kNoApFound, while a wrong passphrase overwrites either. With one
      // access point of each kind the answer is kAuthenticationFailed, whichever comes first in
      // the list.
      if (why == kNoApFound) why = kSecurityMismatch;
      continue;
    }
    if (ap.security != kOpen && ap.passphrase != request.passphrase) {
      why = kAuthenticationFailed;
      continue;
    }
    // The strict comparison keeps the earlier of two equal signals; -40 beats -70.
    if (best == nullptr || ap.rssi > best->rssi) best = &ap;
  }
  *out = best;
  return best != nullptr ? kOk : why;
}

// The stamp is in milliseconds and cut to 32 bits, so it wraps after about 49.7 days.
std::vector<uint8_t> module_state(const Link& link, uint8_t state, uint8_t reason) {
  std::vector<uint8_t> record(14, 0);
  uint32_t stamp = static_cast<uint32_t>(sim::now_ns() / 1000000);
  memcpy(record.data(), &stamp, 4);
  record[4] = state;
  record[5] = reason;
  record[6] = link.channel;
  // The record carries the signal without its sign: -55 is written as 55.
  record[7] = static_cast<uint8_t>(-link.rssi);
  memcpy(record.data() + 8, link.bssid.data(), 6);
  return record;
}

// Callers pass a copy of the link and hold no lock on Air, so the event shows the link as it was
// at the change even if another thread alters it meanwhile.
void raise_module_state(const Link& link, uint8_t state, uint8_t reason) {
  sim::HostScope host;
  raise_event({kModuleStateEvent, module_state(link, state, reason)});
}

// The caller holds the mutex. Clearing `lost` matters as much as setting `joined`, since ap_add
// tries to rejoin whenever it finds `lost` set.
void set_joined(Link& link, const AccessPoint& ap) {
  link.joined = true;
  link.lost = false;
  link.ssid = ap.ssid;
  link.bssid = ap.bssid;
  link.channel = ap.channel;
  link.rssi = ap.rssi;
}

// Runs at a reboot. The silent and held scan counts stay, as do the access points, so a test can
// set them up before restarting the processor.
void drop_station() {
  Air& a = air();
  std::lock_guard lk(a.mutex);
  a.link = {};
  a.joined_with = {};
  a.stored.clear();
  a.client = {};
  // A running scan ends with the processor, unanswered.
  a.scanning = false;
  a.held_found.clear();
}

// The constructor runs during static initialisation, which hooks drop_station in without any
// explicit call.
struct Registration {
  Registration() { on_reboot(drop_station); }
};
const Registration registration;

}  // namespace

void ap_add(const AccessPoint& ap) {
  Air& a = air();
  Link rejoined;
  uint8_t reason = 0;
  {
    std::lock_guard lk(a.mutex);
    // The BSSID is the identity: adding a known one again changes its settings in place.
    auto same = std::find_if(a.aps.begin(), a.aps.end(), [&](const AccessPoint& p) { return p.bssid == ap.bssid; });
    if (same != a.aps.end()) {
      *same = ap;
    } else {
      a.aps.push_back(ap);
    }
    // Only a lost link reacts. A station that is still joined keeps the channel and signal it
    // copied when it joined.
    if (!a.link.lost || a.joined_with.ssid != ap.ssid) return;
    const AccessPoint* best = nullptr;
    Status status = choose(a.aps, a.joined_with, &best);
    if (status == kOk) {
      set_joined(a.link, *best);
      // Copied under the lock, because the event is raised after it is released.
      rejoined = a.link;
      reason = 0;
    } else if (status == kAuthenticationFailed || status == kSecurityMismatch) {
      // The network is back with other credentials: the station gives up.
      rejoined = a.link;
      // Clearing the link also clears `lost`, so later additions no longer trigger a rejoin.
      a.link = {};
      a.joined_with = {};
      reason = 2;
    } else {
      // Nothing matches yet, for example because the request names another BSSID. The link stays
      // lost and the next ap_add tries again.
      return;
    }
  }
  if (reason == 0) {
    raise_module_state(rejoined, kStateAssociated, 0);
  } else {
    raise_module_state(rejoined, kStateDisassociated, reason);
  }
}

// Removes every access point with this SSID and tells whether there was one. A station joined to
// it becomes lost, not idle: joined_with is kept so that ap_add can bring it back.
bool ap_remove(const std::string& ssid) {
  Air& a = air();
  Link lost;
  {
    std::lock_guard lk(a.mutex);
    size_t before = a.aps.size();
    a.aps.erase(std::remove_if(a.aps.begin(), a.aps.end(), [&](const AccessPoint& p) { return p.ssid == ssid; }),
                a.aps.end());
    if (a.aps.size() == before) return false;
    if (!a.link.joined || a.link.ssid != ssid) return true;
    a.link.joined = false;
    a.link.lost = true;
    lost = a.link;
  }
  raise_module_state(lost, kStateDisassociated, kReasonNoResponse);
  return true;
}

std::vector<AccessPoint> ap_list() {
  std::lock_guard lk(air().mutex);
  return air().aps;
}

// The last three bytes are the count, high byte first: the 258th address ends in 0, 1, 2. They
// repeat after 2^24 calls.
Mac next_bssid() {
  std::lock_guard lk(air().mutex);
  uint32_t n = ++air().bssids_made;
  return {0x02, 0xA1, 0x00, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// The old link is given up before the new network is looked for, so a failed join leaves the
// station with no link and nothing to rejoin.
Status join(const JoinRequest& request) {
  Air& a = air();
  Link replaced;
  Link joined;
  Status status;
  {
    std::lock_guard lk(a.mutex);
    // A lost link is not noted here, because ap_remove has already raised its disassociation.
    if (a.link.joined) replaced = a.link;
    a.link = {};
    a.joined_with = {};
    const AccessPoint* best = nullptr;
    status = choose(a.aps, request, &best);
    if (status == kOk) {
      set_joined(a.link, *best);
      a.joined_with = request;
      joined = a.link;
    }
  }
  // The old network's end comes before the new one's start, also when both are the same network.
  if (replaced.joined) raise_module_state(replaced, kStateDisassociated, kReasonUserRequest);
  if (status == kOk) raise_module_state(joined, kStateAssociated, 0);
  return status;
}

Status leave() {
  Air& a = air();
  Link left;
  {
    std::lock_guard lk(a.mutex);
    left = a.link;
    a.link = {};
    a.joined_with = {};
  }
  // Leaving a lost network raises an event too, and ends the wait for its return. With no link at
  // all the call still returns kOk.
  if (left.joined || left.lost) raise_module_state(left, kStateDisassociated, kReasonUserRequest);
  return kOk;
}

void scan_silence(uint32_t count) {
  std::lock_guard lk(air().mutex);
  air().silent_scans = count;
}

// The active scan's event data: count, reserved, then per network channel,
// security, signal, network type, SSID (34), BSSID (6) and 2 reserved bytes.
static std::vector<uint8_t> scan_event_data(const std::vector<ScanEntry>& found) {
  // An entry is 4 + 34 + 6 + 2 = 46 bytes, so two networks make 8 + 92 = 100 bytes and the second
  // starts at 54.
  constexpr size_t kHeader = 8, kEntry = 46;
  std::vector<uint8_t> data(kHeader + kEntry * found.size(), 0);
  const uint32_t count = static_cast<uint32_t>(found.size());
  memcpy(data.data(), &count, 4);
  for (size_t i = 0; i < found.size(); ++i) {
    uint8_t* e = data.data() + kHeader + kEntry * i;
    e[0] = found[i].channel;
    e[1] = found[i].security;
    e[2] = found[i].rssi;
    e[3] = found[i].network_type;
    memcpy(e + 4, found[i].ssid, 34);
    memcpy(e + 38, found[i].bssid.data(), 6);
  }
  return data;
}

// The end of a scan: its result event (which can be made to fail).
static void finish_scan(std::vector<ScanEntry> found, bool results_in_event) {
  Status result = own_step(sim::nwp::call::sl_wifi_scan_result, "networks=" + std::to_string(found.size()));
  sim::HostScope host;
  if (result == kOk && results_in_event) {
    raise_event({kScanResultEvent, scan_event_data(found)});
  } else if (result == kOk) {
    {
      // The list is stored, and the lock released, before the event goes out, so whoever reacts to
      // the event finds this scan's networks.
      std::lock_guard lk(air().mutex);
      air().stored = std::move(found);
    }
    raise_event({kScanResultEvent, {}});
  } else {
    // A failed scan's event carries the four-byte status, and the stored list keeps what it had.
    std::vector<uint8_t> data(4);
    memcpy(data.data(), &result, 4);
    raise_event({kScanResultEvent | kFailIndication, data});
  }
}

void scan_hold(uint32_t count) {
  std::lock_guard lk(air().mutex);
  air().held_scans = count;
}

// Ends a held scan, or returns false when none is held. finish_scan runs after the lock is
// released because it may lock the same non-recursive mutex itself.
bool scan_end() {
  std::vector<ScanEntry> found;
  bool in_event = false;
  {
    std::lock_guard lk(air().mutex);
    if (!air().scanning) return false;
    air().scanning = false;
    found = std::move(air().held_found);
    air().held_found.clear();
    in_event = air().held_in_event;
  }
  finish_scan(std::move(found), in_event);
  return true;
}

// A scan being held refuses a new one; next the silent count is used up, then the held count. With
// neither set, the result event is raised before this returns kInProgress.
Status scan_start(bool results_in_event) {
  {
    std::lock_guard lk(air().mutex);
    if (air().scanning) return kScanNotPossible;
    if (air().silent_scans > 0) {
      --air().silent_scans;
      return kInProgress;
    }
  }
  std::vector<ScanEntry> found;
  for (const AccessPoint& ap : ap_list()) {
    ScanEntry e{};
    e.channel = ap.channel;
    e.security = ap.security;
    // The sign is dropped here as well: -60 becomes 60, and a signal above zero becomes 0.
    e.rssi = static_cast<uint8_t>(std::clamp(-ap.rssi, 0, 255));
    e.network_type = 1;  // infrastructure
    snprintf(e.ssid, sizeof e.ssid, "%s", ap.ssid.c_str());
    e.bssid = ap.bssid;
    found.push_back(e);
  }
  {
    // Locked a second time because ap_list above takes the mutex itself.
    std::lock_guard lk(air().mutex);
    if (air().held_scans > 0) {
      --air().held_scans;
      air().scanning = true;
      air().held_found = std::move(found);
      air().held_in_event = results_in_event;
      return kInProgress;
    }
  }
  finish_scan(std::move(found), results_in_event);
  return kInProgress;
}

// `count` gets the number stored, not the number copied: with room for 5 and 8 stored, 5 are
// copied and 8 is reported.
Status stored_results(ScanEntry* out, uint16_t capacity, uint16_t* count) {
  std::lock_guard lk(air().mutex);
  const auto& stored = air().stored;
  size_t n = std::min<size_t>(capacity, stored.size());
  std::copy_n(stored.begin(), n, out);
  *count = static_cast<uint16_t>(std::min<size_t>(stored.size(), UINT16_MAX));
  return kOk;
}

void flush_results() {
  std::lock_guard lk(air().mutex);
  air().stored.clear();
}

// The sink is copied under the lock and called without it, so it may call back into this module.
// With no sink the frame vanishes and the call still succeeds.
Status send_frame(const uint8_t* frame, size_t length) {
  std::function<void(const uint8_t*, size_t)> sink;
  {
    Air& a = air();
    std::lock_guard lk(a.mutex);
    if (!a.link.joined) return kNotConnected;
    sim::HostScope host;
    sink = a.sink;
  }
  if (sink) sink(frame, length);
  return kOk;
}

void air_receive(const uint8_t* frame, size_t length) {
  {
    std::lock_guard lk(air().mutex);
    if (!air().link.joined) return;
  }
  sim::HostScope host;
  (void)raise_received_frame({kDataFrameEvent, std::vector<uint8_t>(frame, frame + length)});
}

void air_set_sink(std::function<void(const uint8_t*, size_t)> sink) {
  std::lock_guard lk(air().mutex);
  air().sink = std::move(sink);
}

Link link() {
  std::lock_guard lk(air().mutex);
  return air().link;
}

// Only the event is raised; the link itself does not change.
void inject_module_state(uint8_t state_code, uint8_t reason_code) {
  raise_module_state(link(), state_code, reason_code);
}

void set_client_config(const ClientConfig& config) {
  std::lock_guard lk(air().mutex);
  air().client = config;
  air().client.set = true;
}

ClientConfig client_config() {
  std::lock_guard lk(air().mutex);
  return air().client;
}

Mac station_mac() { return {0x02, 0x91, 0x7A, 0x5E, 0x00, 0x01}; }
Mac ble_address() { return {0x02, 0x00, 0x5E, 0x7A, 0x91, 0x02}; }
FirmwareVersion firmware_version() { return {0x1B, 0x02, 2, 13, 4, 5, 0, 0x0103}; }

namespace {
struct SecurityName {
  const char* name;
  uint8_t code;
};
constexpr SecurityName kSecurityNames[] = {
    {"open", kOpen},
    {"wpa", kWpa},
    {"wpa2", kWpa2},
    {"wep", kWep},
    {"wpa-wpa2", kWpaWpa2Mixed},
    {"wpa3", kWpa3},
    {"wpa3-transition", kWpa3Transition},
    {"enterprise", kWpa2Enterprise},
};
}  // namespace

const char* security_name(uint8_t security) {
  for (const auto& s : kSecurityNames) {
    if (s.code == security) return s.name;
  }
  // Enterprise codes other than the table's one end here, as does any unknown code. parse_security
  // turns the name back into kWpa2Enterprise.
  return "enterprise";
}

// The match is exact, case included, and `out` is left alone when nothing matches.
bool parse_security(const std::string& text, uint8_t* out) {
  for (const auto& s : kSecurityNames) {
    if (text == s.name) {
      *out = s.code;
      return true;
    }
  }
  return false;
}

void reset() {
  Air& a = air();
  std::lock_guard lk(a.mutex);
  a.aps.clear();
  a.bssids_made = 0;
  a.link = {};
  a.joined_with = {};
  a.stored.clear();
  a.client = {};
  a.silent_scans = 0;
  a.held_scans = 0;
  a.scanning = false;
  a.held_found.clear();
}

}  // namespace sim::nwp::wifi
