// The Wi-Fi channels as the main processor sees them: requests on channel
// WifiControl (100 bytes: Init, Scan, Connect, Disconnect), the device's
// 1016-byte answers and its unsolicited BackendInfo link reports, and raw
// Ethernet frames both ways on channel WifiData.
//
// Written from the wire formats alone, like the rest of this library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mainproc/wire.h"

namespace mainproc {

class Link;

inline constexpr size_t kWifiRequestSize = 100;
inline constexpr size_t kWifiResponseSize = 1016;
inline constexpr size_t kWifiScanEntries = 28;

enum class WifiRequestType : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, BackendInfo = 4 };
enum class WifiStatus : uint8_t {
  Ok = 0,
  Error = 1,
  Timeout = 2,
  AlreadyConnected = 3,
  AlreadyDisconnected = 4,
  ScanNotPossible = 5,
  AccessPointNotFound = 6,
  AuthenticationFailed = 7,
  ConfigurationFailed = 8,
};
enum class WifiSecurity : uint8_t {
  Open = 0,
  Wpa = 1,
  Wpa2 = 2,
  Wep = 3,
  WpaWpa2Mixed = 4,
  Wpa3 = 5,
  Wpa3Transition = 6,
  Unsupported = 7,
};
enum class WifiState : uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

const char* wifi_status_name(uint8_t status);  // "Ok", "AuthenticationFailed", "status 9" ...
const char* wifi_security_name(uint8_t mode);  // "open", "wpa2", "wpa-wpa2", "unsupported" ...
const char* wifi_state_name(uint8_t state);    // "Disconnected", "Connected", "Reconnecting"
// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported".
std::optional<WifiSecurity> parse_wifi_security(std::string_view text);

// Requests. `type` and `security` are raw bytes in the general form so that
// tests can send values out of range. Connect copies at most 34 SSID bytes
// and 63 passphrase bytes (the fields' room, NUL-terminated when shorter).
Bytes wifi_request(uint8_t type);
inline Bytes wifi_request(WifiRequestType type) { return wifi_request(static_cast<uint8_t>(type)); }
Bytes wifi_connect_request(std::string_view ssid, std::string_view passphrase, uint8_t security);
inline Bytes wifi_connect_request(std::string_view ssid, std::string_view passphrase, WifiSecurity security) {
  return wifi_connect_request(ssid, passphrase, static_cast<uint8_t>(security));
}

struct WifiNetwork {
  std::string ssid;
  uint8_t security = 0;  // WifiSecurity
  uint8_t rssi = 0;      // the radio's unsigned value (-dBm)
};

struct WifiLinkReport {
  uint8_t state = 0;  // WifiState
  std::array<uint8_t, 6> bssid{};
  int32_t rssi = 0;  // dBm
  uint16_t channel = 0;
};

// One response as it came.
struct WifiResponse {
  uint8_t type = 0;                     // WifiRequestType
  uint8_t status = 0;                   // WifiStatus
  std::array<uint8_t, 6> hw_address{};  // Init
  std::vector<WifiNetwork> networks;    // Scan: the `count` valid entries
  uint8_t count = 0;                    // Scan
  WifiLinkReport report;                // BackendInfo
  bool ok() const { return status == static_cast<uint8_t>(WifiStatus::Ok); }
};
// A payload of exactly 1016 bytes with a known type and a scan count of at
// most 28; nullopt otherwise.
std::optional<WifiResponse> parse_wifi_response(std::span<const uint8_t> payload);
// "Connected bssid=AA:.. rssi=-40 channel=6 (Ok)".
std::string describe(const WifiLinkReport& report, uint8_t status);
std::string mac_text(std::span<const uint8_t> mac);

// A WifiControl conversation: requests are answered in order; BackendInfo
// reports that arrive meanwhile are kept for reports().
class WifiControl {
 public:
  explicit WifiControl(Link& link) : link_(link) {}
  // Sends `request` and waits for the response of its type. Throws
  // LinkError for a malformed frame and TimeoutError when none comes in time.
  WifiResponse request(const Bytes& request, std::chrono::milliseconds timeout);
  WifiResponse init(std::chrono::milliseconds timeout) { return request(wifi_request(WifiRequestType::Init), timeout); }
  WifiResponse scan(std::chrono::milliseconds timeout) { return request(wifi_request(WifiRequestType::Scan), timeout); }
  WifiResponse connect(std::string_view ssid, std::string_view passphrase, WifiSecurity security,
                       std::chrono::milliseconds timeout) {
    return request(wifi_connect_request(ssid, passphrase, security), timeout);
  }
  WifiResponse disconnect(std::chrono::milliseconds timeout) {
    return request(wifi_request(WifiRequestType::Disconnect), timeout);
  }
  // The next link report (queued ones first); nullopt on timeout.
  std::optional<WifiResponse> next_report(std::chrono::milliseconds timeout);
  // Any next response, report or answer, as it comes.
  std::optional<WifiResponse> next(std::chrono::milliseconds timeout);

 private:
  Link& link_;
  std::vector<WifiResponse> reports_;
  std::vector<WifiResponse> answers_;
};

// Channel WifiData: one Ethernet frame a payload (at most 1019 bytes to the
// device); frames from the device longer than 1019 bytes arrive as several
// payloads (1019 bytes, then the rest), with nothing marking a continuation.
void wifi_data_send(Link& link, std::span<const uint8_t> frame);
std::optional<Bytes> wifi_data_recv(Link& link, std::chrono::milliseconds timeout);

}  // namespace mainproc
