// The network processor's Wi-Fi radio and the simulated air around it.
//
// The air holds access points (SSID, BSSID, channel, RSSI, security and
// passphrase). A scan reports all of them; a join succeeds only with a
// security the network accepts and the right passphrase, and then the radio
// keeps the station joined by itself: losing the network (it is removed from
// the air) is a disassociation with "no response", its return an
// association. Every change of the station's state is a module-state event to
// the SDK, and any state/reason pair can be injected as well.
//
// While joined, frames the firmware sends go to the air's peer (`--air`) and
// frames the peer writes are received by the firmware as data-frame events.
// Everything here runs on host threads, as the other parts of the processor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/nwp.h"
#include "sim/nwp_link_wifi.h"

namespace sim::nwp::wifi {

using Mac = std::array<uint8_t, 6>;

// The SDK's security codes.
enum Security : uint8_t {
  kOpen = 0,
  kWpa = 1,
  kWpa2 = 2,
  kWep = 3,
  kWpaEnterprise = 4,
  kWpa2Enterprise = 5,
  kWpaWpa2Mixed = 6,
  kWpa3 = 7,
  kWpa3Transition = 8,
  kWpa3Enterprise = 9,
  kWpa3TransitionEnterprise = 10,
};

// Statuses of the radio.
constexpr Status kInProgress = 0x0005;
constexpr Status kScanNotPossible = 0x10002;
constexpr Status kNoApFound = 0x10003;
constexpr Status kAuthenticationFailed = 0x10008;  // wrong passphrase
constexpr Status kSecurityMismatch = 0x10028;      // the network asks for another security
constexpr Status kNotConnected = 0x10010;

// Event ids (the SDK's event codes) and the fail indication.
constexpr uint32_t kFailIndication = 1u << 31;
constexpr uint32_t kScanResultEvent = 0x0;
constexpr uint32_t kModuleStateEvent = 0x50004;
// kDataFrameEvent: sim/nwp_link_wifi.h.

// Module-state codes the radio reports by itself.
constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateDisassociated = 0x90;
constexpr uint8_t kReasonNoResponse = 1;
constexpr uint8_t kReasonUserRequest = 6;

struct AccessPoint {
  std::string ssid;
  Mac bssid{};
  uint8_t channel = 1;
  int rssi = -50;  // dBm
  uint8_t security = kOpen;
  std::string passphrase;
};

// Adds a network, or replaces the one with the same BSSID. If the station
// lost that network and waits for it, it joins again (an association).
void ap_add(const AccessPoint& ap);
// Removes every network named `ssid`; false when there was none. If the
// station was joined to it, it loses the network (a disassociation) and
// waits for it to come back.
bool ap_remove(const std::string& ssid);
std::vector<AccessPoint> ap_list();
// A BSSID for the n-th network added without one.
Mac next_bssid();

// What a join asks for (the passphrase is kept only for the join itself).
struct JoinRequest {
  std::string ssid;
  Mac bssid{};  // all zero: any
  uint8_t security = kOpen;
  std::string passphrase;
};

// ---- the radio's commands (run on the processor's thread) ----
Status join(const JoinRequest& request);
Status leave();
// `results_in_event`: the scan's networks come with its result event, as an
// active scan reports them (header of 8 bytes, 46 bytes a network); otherwise
// they are stored for stored_results (the extended scan).
Status scan_start(bool results_in_event = false);
// The next `count` scans raise no result event at all (a processor that does
// not answer).
void scan_silence(uint32_t count);
// The next `count` scans keep running until scan_end, which ends the running
// one (false when none runs). While a scan runs, a scan start is refused
// with kScanNotPossible, as a radio does; a reboot ends it unanswered.
void scan_hold(uint32_t count);
bool scan_end();
// Copies up to `capacity` stored results into `out`; `*count` gets how many
// networks the scan found (may exceed capacity).
struct ScanEntry {
  uint8_t channel, security, rssi, network_type;
  char ssid[34];
  Mac bssid;
};
Status stored_results(ScanEntry* out, uint16_t capacity, uint16_t* count);
void flush_results();
Status send_frame(const uint8_t* frame, size_t length);

struct Link {
  bool joined = false;
  bool lost = false;  // joined once, the network is gone, waiting for it
  std::string ssid;
  Mac bssid{};
  uint8_t channel = 0;
  int rssi = 0;
};
Link link();

// A module-state event with any pair, as the radio would raise it.
void inject_module_state(uint8_t state_code, uint8_t reason_code);

// The advanced client configuration the firmware set.
struct ClientConfig {
  bool set = false;
  uint32_t max_retry_attempts = 0, scan_interval = 0, beacon_missed_count = 0, first_time_retry_enable = 0;
};
void set_client_config(const ClientConfig& config);
ClientConfig client_config();

// The processor's identity: MAC addresses and firmware version.
Mac station_mac();
Mac ble_address();  // as the radio stores it (least significant byte first)
struct FirmwareVersion {
  uint8_t chip_id, rom_id, major, minor, security_version, patch_num, customer_id;
  uint16_t build_num;
};
FirmwareVersion firmware_version();

// ---- the air's peer (nwp_air.cpp) ----
// Listens on PATH (SOCK_SEQPACKET), one peer at a time; each message is one
// Ethernet frame of the joined network. False with *error when it cannot.
bool air_listen(const std::string& path, std::string* error);
bool air_peer_connected();
// The air's side: a frame from the network to the station (dropped unless
// joined). Called by the peer's reader thread and by tests.
void air_receive(const uint8_t* frame, size_t length);
// One message from the peer: a frame of 14 to 1518 bytes is received, anything
// else is dropped (false).
bool air_intake(const uint8_t* message, size_t length);
// Where frames the station sends go (the peer socket); set by nwp_air.
void air_set_sink(std::function<void(const uint8_t*, size_t)> sink);

// Text helpers shared with the board words.
const char* security_name(uint8_t security);
bool parse_security(const std::string& text, uint8_t* out);

// Forgets the air, the station and the stored results (for tests).
void reset();

}  // namespace sim::nwp::wifi
