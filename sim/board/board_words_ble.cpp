// Board words for the network processor's BLE side: what the device
// advertises, and the simulated phones around it.
#include <string>

#include "board_words.h"
#include "sim/nwp_ble.h"

namespace board {
namespace {

const char kBleUsage[] =
    "ble adv? | ble test? | ble test-air packets=N crc_fail=N rssi=-127..20 (what a bench transmitter sends a receive "
    "test)";

// "ble test-air packets=N crc_fail=N rssi=-127..20", each optional.
std::string test_air(const Words& w) {
  // An option left out takes these values, not those of an earlier test-air.
  int64_t packets = 0, crc_fail = 0, rssi = -60;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& word = w[i];
    std::string key, value;
    int64_t v = 0;
    if (!parse_option(word, &key, &value) || !parse_number(value, &v)) return "error bad option " + word;
    // Key and range are tested together, so packets=65536 drops through to the last else just as
    // an unknown key does. A repeated option is allowed and the last one wins.
    if (key == "packets" && v >= 0 && v <= 0xFFFF) {
      packets = v;
    } else if (key == "crc_fail" && v >= 0 && v <= 0xFFFF) {
      crc_fail = v;
    } else if (key == "rssi" && v >= -127 && v <= 20) {
      rssi = v;
    } else {
      return "error bad option " + word + " (packets and crc_fail 0 to 65535, rssi -127 to 20)";
    }
  }
  // Reached only when each option has passed, so a bad one leaves the earlier setting in place.
  // The ranges above make the narrowing casts lossless.
  sim::nwp::ble::set_test_air(static_cast<uint32_t>(packets), static_cast<uint32_t>(crc_fail),
                              static_cast<int8_t>(rssi));
  return "ok";
}

std::string ble(const Words& w) {
  if (w.size() == 2 && w[1] == "adv?") return sim::nwp::ble::describe_advertising();
  if (w.size() == 2 && w[1] == "test?") return sim::nwp::ble::describe_test();
  if (w.size() >= 2 && w[1] == "test-air") return test_air(w);
  return std::string("error usage: ") + kBleUsage;
}

// The whole line is handed on, with w[0] still "phone".
std::string phone(const Words& w) { return sim::nwp::ble::phone_command(w); }

const BoardWord kWords[] = {
    {"ble", kBleUsage, ble},
    {"phone", sim::nwp::ble::kPhoneUsage, phone},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const BoardWord> board_words_ble() { return kWords; }

}  // namespace board
