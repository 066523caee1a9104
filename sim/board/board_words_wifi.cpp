// Board words for the simulated air and the station's radio: access points
// around the device and module-state events on demand.
#include <cstdio>
#include <string>

#include "board_words.h"
#include "sim/mac_address.h"
#include "sim/nwp_wifi.h"

namespace board {
namespace {

namespace air = sim::nwp::wifi;

// The options may come in any order, since ap_add reads them by key. Passphrase, bssid, channel
// and rssi are optional here, but ap_add demands a passphrase for some kinds of security.
const char kApUsage[] =
    "ap add ssid=S security=open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition|enterprise [passphrase=P] "
    "[bssid=AA:BB:CC:DD:EE:FF] [channel=N] [rssi=-120..0] | ap remove ssid=S | ap list";
const char kWifiUsage[] =
    "wifi event STATE REASON | wifi link? | wifi config? | wifi peer? | wifi rx? | wifi scan silent COUNT | "
    "wifi scan hold COUNT | wifi scan end";

// Builds one access point from the KEY=VALUE words. The loop checks each value alone. Rules that
// join two keys wait until after it, because passphrase=P may come before security=S. The air is
// touched only at the end, so a refused command adds nothing. A key given twice keeps its last
// value.
std::string ap_add(const Words& w) {
  air::AccessPoint ap;
  bool have_ssid = false, have_security = false, have_passphrase = false, have_bssid = false;
  // Words 0 and 1 are "ap" and "add", so the options start at 2.
  for (size_t i = 2; i < w.size(); ++i) {
    std::string key, value;
    if (!parse_option(w[i], &key, &value)) return "error ap add: '" + w[i] + "' is not KEY=VALUE";
    int64_t n = 0;
    if (key == "ssid") {
      // 32 bytes is the longest SSID that 802.11 allows; size() counts bytes, so a name in UTF-8
      // may reach the limit with fewer characters.
      if (value.empty() || value.size() > 32) return "error ap add: ssid takes 1 to 32 characters";
      ap.ssid = value;
      have_ssid = true;
    } else if (key == "security") {
      if (!air::parse_security(value, &ap.security)) return "error ap add: unknown security '" + value + "'";
      have_security = true;
    } else if (key == "passphrase") {
      if (value.empty() || value.size() > 63) return "error ap add: passphrase takes 1 to 63 characters";
      ap.passphrase = value;
      have_passphrase = true;
    } else if (key == "bssid") {
      if (!sim::parse_mac(value, &ap.bssid)) return "error ap add: bssid takes AA:BB:CC:DD:EE:FF";
      have_bssid = true;
    } else if (key == "channel") {
      // The range is checked before the cast: 257 would otherwise wrap to channel 1 in a uint8_t.
      if (!parse_number(value, &n) || n < 1 || n > 14) return "error ap add: channel takes 1 to 14";
      ap.channel = static_cast<uint8_t>(n);
    } else if (key == "rssi") {
      if (!parse_number(value, &n) || n < -120 || n > 0) return "error ap add: rssi takes -120 to 0 (dBm)";
      ap.rssi = static_cast<int>(n);
    } else {
      return "error ap add: unknown key '" + key + "'";
    }
  }
  // Channel and rssi are not asked for: without them the AccessPoint's own defaults stand.
  if (!have_ssid || !have_security) return std::string("error usage: ") + kApUsage;
  if (ap.security == air::kOpen && have_passphrase) return "error ap add: an open network has no passphrase";
  bool enterprise = ap.security == air::kWpa2Enterprise;
  // Enterprise is let through with or without a passphrase; every other kind but open must have
  // one.
  if (ap.security != air::kOpen && !enterprise && !have_passphrase) {
    return "error ap add: a secured network needs passphrase=P";
  }
  // The minimum of 8 holds for the WPA kinds only: "abcde" is refused for wpa2 but accepted for
  // wep, which needs just one character.
  bool psk = ap.security != air::kOpen && ap.security != air::kWep && !enterprise;
  if (psk && ap.passphrase.size() < 8) return "error ap add: a WPA passphrase takes 8 to 63 characters";
  // The next free-running address is drawn only after all checks, so a refused command does not
  // use one up.
  if (!have_bssid) ap.bssid = air::next_bssid();
  air::ap_add(ap);
  return "ok";
}

std::string ap_list() {
  std::string text = "ap list";
  bool first = true;
  for (const air::AccessPoint& ap : air::ap_list()) {
    // The first entry follows a space and later ones " | ", so an empty air answers with a bare
    // "ap list".
    text += first ? " " : " | ";
    first = false;
    text += "ssid=" + ap.ssid + " bssid=" + sim::mac_text(ap.bssid) + " channel=" + std::to_string(ap.channel) +
            " rssi=" + std::to_string(ap.rssi) + " security=" + air::security_name(ap.security);
  }
  return text;
}

std::string ap(const Words& w) {
  if (w.size() >= 3 && w[1] == "add") return ap_add(w);
  // rfind with position 0 is a prefix test. The five characters of "ssid=" are then cut off, so
  // "ssid=Home" removes "Home".
  if (w.size() == 3 && w[1] == "remove" && w[2].rfind("ssid=", 0) == 0) {
    return air::ap_remove(w[2].substr(5)) ? "ok" : "error no network named '" + w[2].substr(5) + "'";
  }
  if (w.size() == 2 && w[1] == "list") return ap_list();
  return std::string("error usage: ") + kApUsage;
}

std::string link() {
  air::Link l = air::link();
  // A lost link is still reported with its details; "none" is for a station that has neither
  // joined nor lost a network. If both flags are set, joined wins.
  if (!l.joined && !l.lost) return "wifi link none";
  return std::string("wifi link ") + (l.joined ? "joined" : "lost") + " ssid=" + l.ssid +
         " bssid=" + sim::mac_text(l.bssid) + " channel=" + std::to_string(l.channel) +
         " rssi=" + std::to_string(l.rssi) + " peer=" + (air::air_peer_connected() ? "yes" : "no");
}

std::string config() {
  air::ClientConfig c = air::client_config();
  if (!c.set) return "wifi config none";
  // Four full 32-bit values make a line of 132 characters, so 160 leaves room for it and its
  // terminator.
  char text[160];
  snprintf(text, sizeof text,
           "wifi config max_retry_attempts=0x%X scan_interval=%u beacon_missed_count=%u first_time_retry_enable=%u",
           c.max_retry_attempts, c.scan_interval, c.beacon_missed_count, c.first_time_retry_enable);
  return text;
}

std::string wifi(const Words& w) {
  if (w.size() == 4 && w[1] == "event") {
    int64_t state = 0, reason = 0;
    // Both numbers must fit one byte, so the casts below lose nothing. What they mean is not
    // checked here.
    if (!parse_in_range(w[2], 0, 0xFF, &state) || !parse_in_range(w[3], 0, 0xFF, &reason)) {
      return "error wifi event takes STATE REASON (0 to 0xFF each)";
    }
    air::inject_module_state(static_cast<uint8_t>(state), static_cast<uint8_t>(reason));
    return "ok";
  }
  if (w.size() == 2 && w[1] == "link?") return link();
  if (w.size() == 2 && w[1] == "config?") return config();
  if (w.size() == 2 && w[1] == "peer?") return air::air_peer_connected() ? "wifi peer yes" : "wifi peer no";
  if (w.size() == 2 && w[1] == "rx?") {
    const sim::nwp::RxBufferStats rx = sim::nwp::rx_buffer_stats();
    char text[128];
    // The casts make the counters match %llu whatever their own width. With 20 digits in each of
    // the four numbers the line has 120 characters and still fits.
    snprintf(text, sizeof text, "wifi rx buffer=%zu used=%zu received=%llu dropped=%llu", sim::nwp::kRxBufferSize,
             rx.used, static_cast<unsigned long long>(rx.received), static_cast<unsigned long long>(rx.dropped));
    return text;
  }
  if (w.size() == 4 && w[1] == "scan" && (w[2] == "silent" || w[2] == "hold")) {
    int64_t count = 0;
    // The upper limit is what a uint32_t holds, so the casts below cannot wrap; a count of 0 is
    // accepted.
    if (!parse_in_range(w[3], 0, UINT32_MAX, &count)) return "error wifi scan " + w[2] + " takes 0 to 4294967295";
    if (w[2] == "silent")
      air::scan_silence(static_cast<uint32_t>(count));
    else
      air::scan_hold(static_cast<uint32_t>(count));
    return "ok";
  }
  if (w.size() == 3 && w[1] == "scan" && w[2] == "end") return air::scan_end() ? "ok" : "error no scan runs";
  return std::string("error usage: ") + kWifiUsage;
}

constexpr BoardWord kWords[] = {
    {"ap", kApUsage, ap},
    {"wifi", kWifiUsage, wifi},
};

}  // namespace

// The span points into kWords, which has static storage, so it stays valid after the return.
std::span<const BoardWord> board_words_wifi() { return kWords; }

}  // namespace board
