/*
 * Builds and parses the fixed-size Wi-Fi control messages, names their codes as text, and runs the
 * request and answer exchange over the link. A request goes out through WifiControl::request,
 * which reads frames until one of the same type arrives. Frames that arrive in between are kept:
 * link reports in reports_, other answers in answers_. next_report empties reports_ before it
 * reads the link again, so a report that overtakes an answer is not lost.
 */
#include "mainproc/wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mainproc/link.h"

namespace mainproc {
namespace {

constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseField = 64;
constexpr size_t kUnionAt = 4;
// One scan entry is 34 bytes of SSID, one of security and one of signal strength. From offset 4,
// 28 such entries end at 4 + 28 * 36 = 1012, where the count byte sits.
constexpr size_t kEntrySize = 36;
constexpr size_t kCountAt = 1012;

struct SecurityName {
  const char* name;
  WifiSecurity mode;
};
constexpr SecurityName kSecurities[] = {
    {"open", WifiSecurity::Open},
    {"wpa", WifiSecurity::Wpa},
    {"wpa2", WifiSecurity::Wpa2},
    {"wep", WifiSecurity::Wep},
    {"wpa-wpa2", WifiSecurity::WpaWpa2Mixed},
    {"wpa3", WifiSecurity::Wpa3},
    {"wpa3-transition", WifiSecurity::Wpa3Transition},
    {"unsupported", WifiSecurity::Unsupported},
};

// Stops at the first zero byte or at the end of the field, so a name that fills its whole field
// needs no terminator.
std::string field_text(std::span<const uint8_t> field) {
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

}  // namespace

const char* wifi_status_name(uint8_t status) {
  static const char* const kNames[] = {"Ok",
                                       "Error",
                                       "Timeout",
                                       "AlreadyConnected",
                                       "AlreadyDisconnected",
                                       "ScanNotPossible",
                                       "AccessPointNotFound",
                                       "AuthenticationFailed",
                                       "ConfigurationFailed"};
  // The status comes straight from a frame, so a value past the table gets a fixed text instead of
  // an out-of-range read.
  return status < std::size(kNames) ? kNames[status] : "unknown status";
}

const char* wifi_security_name(uint8_t mode) {
  for (const auto& s : kSecurities) {
    if (static_cast<uint8_t>(s.mode) == mode) return s.name;
  }
  return "unknown";
}

const char* wifi_state_name(uint8_t state) {
  static const char* const kNames[] = {"Disconnected", "Connected", "Reconnecting"};
  return state < std::size(kNames) ? kNames[state] : "unknown state";
}

std::optional<WifiSecurity> parse_wifi_security(std::string_view text) {
  for (const auto& s : kSecurities) {
    if (text == s.name) return s.mode;
  }
  return std::nullopt;
}

Bytes wifi_request(uint8_t type) {
  Bytes b(kWifiRequestSize, 0);
  b[0] = type;
  return b;
}

Bytes wifi_connect_request(std::string_view ssid, std::string_view passphrase, uint8_t security) {
  Bytes b = wifi_request(WifiRequestType::Connect);
  memcpy(&b[1], ssid.data(), std::min(ssid.size(), kSsidField));
  // Copies at most 63 bytes, which leaves the last byte of the zero-filled field as a terminator.
  // Longer text is cut without an error, so callers must check lengths first.
  memcpy(&b[1 + kSsidField], passphrase.data(), std::min(passphrase.size(), kPassphraseField - 1));
  // 99 is 1 type byte + 34 SSID bytes + 64 passphrase bytes.
  b[99] = security;
  return b;
}

std::optional<WifiResponse> parse_wifi_response(std::span<const uint8_t> p) {
  // The exact size check comes first because every fixed offset read below relies on it.
  if (p.size() != kWifiResponseSize || p[0] > static_cast<uint8_t>(WifiRequestType::BackendInfo)) return std::nullopt;
  WifiResponse r;
  r.type = p[0];
  r.status = p[1];
  switch (static_cast<WifiRequestType>(r.type)) {
    case WifiRequestType::Init: std::copy_n(&p[kUnionAt], 6, r.hw_address.begin()); break;
    case WifiRequestType::Scan:
      r.count = p[kCountAt];
      // The count is checked before any entry is read, as it sets how far the loop reaches into
      // the payload.
      if (r.count > kWifiScanEntries) return std::nullopt;
      for (size_t i = 0; i < r.count; ++i) {
        size_t at = kUnionAt + kEntrySize * i;
        r.networks.push_back({field_text(p.subspan(at, kSsidField)), p[at + kSsidField], p[at + kSsidField + 1]});
      }
      break;
    case WifiRequestType::BackendInfo:
      r.report.state = p[4];
      std::copy_n(&p[5], 6, r.report.bssid.begin());
      // Little-endian and signed: bytes C4 FF FF FF make 0xFFFFFFC4, which is -60. The top byte is
      // widened to unsigned before its shift, because shifting it as an int could reach the sign
      // bit.
      r.report.rssi = static_cast<int32_t>(p[12] | p[13] << 8 | p[14] << 16 | static_cast<uint32_t>(p[15]) << 24);
      r.report.channel = static_cast<uint16_t>(p[16] | p[17] << 8);
      break;
    default: break;
  }
  return r;
}

std::string mac_text(std::span<const uint8_t> mac) {
  std::string out;
  char part[4];
  for (size_t i = 0; i < mac.size(); ++i) {
    snprintf(part, sizeof part, i == 0 ? "%02X" : ":%02X", mac[i]);
    out += part;
  }
  return out;
}

// The address, signal and channel appear only for a connected link with status 0. A disconnected
// report with status 7 reads "Disconnected (AuthenticationFailed)".
std::string describe(const WifiLinkReport& report, uint8_t status) {
  std::string text = wifi_state_name(report.state);
  if (report.state == static_cast<uint8_t>(WifiState::Connected) && status == 0) {
    text += " bssid=" + mac_text(report.bssid) + " rssi=" + std::to_string(report.rssi) +
            " channel=" + std::to_string(report.channel);
  }
  if (status != 0) text += std::string(" (") + wifi_status_name(status) + ")";
  return text;
}

// An empty result means only that no frame came in time; a frame that does not parse throws
// LinkError.
std::optional<WifiResponse> WifiControl::next(std::chrono::milliseconds timeout) {
  auto payload = link_.recv(ChannelId::WifiControl, timeout);
  if (!payload) return std::nullopt;
  auto response = parse_wifi_response(*payload);
  if (!response) throw LinkError("malformed WifiControl frame of " + std::to_string(payload->size()) + " bytes");
  return response;
}

WifiResponse WifiControl::request(const Bytes& request, std::chrono::milliseconds timeout) {
  link_.send(ChannelId::WifiControl, request);
  // One deadline covers the whole exchange, so a stream of reports cannot keep extending the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to zero, since the deadline may pass while other frames are being sorted.
    auto response = next(std::max(left, std::chrono::milliseconds(0)));
    if (!response) {
      throw TimeoutError("no Wi-Fi answer to request " + std::to_string(request[0]) + " within " +
                         std::to_string(timeout.count()) + " ms");
    }
    // Reports are sorted out before the type is compared with the request, so a report is queued
    // even if the request itself was of type BackendInfo.
    if (response->type == static_cast<uint8_t>(WifiRequestType::BackendInfo)) {
      reports_.push_back(*response);
    } else if (response->type == request[0]) {
      return *response;
    } else {
      answers_.push_back(*response);
    }
  }
}

// Hands out queued reports first, oldest first and without waiting. Otherwise it reads until the
// timeout, putting answers that turn up into answers_.
std::optional<WifiResponse> WifiControl::next_report(std::chrono::milliseconds timeout) {
  if (!reports_.empty()) {
    WifiResponse r = reports_.front();
    reports_.erase(reports_.begin());
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto response = next(std::max(left, std::chrono::milliseconds(0)));
    if (!response) return std::nullopt;
    if (response->type == static_cast<uint8_t>(WifiRequestType::BackendInfo)) return response;
    answers_.push_back(*response);
  }
}

void wifi_data_send(Link& link, std::span<const uint8_t> frame) { link.send(ChannelId::WifiData, frame); }

std::optional<Bytes> wifi_data_recv(Link& link, std::chrono::milliseconds timeout) {
  return link.recv(ChannelId::WifiData, timeout);
}

}  // namespace mainproc
