// Board words for the network processor's radio test side: what the radio
// transmits and keeps as calibration, and the receive statistics it reports.
#include <string>

#include "board_words.h"
#include "sim/nwp_wifi_rf.h"

namespace board {
namespace {

namespace rf = sim::nwp::rf;

const char kRfUsage[] = "rf state? | rf stats PASS FAIL RSSI | rf stats interval MS";

std::string rf_word(const Words& w) {
  if (w.size() == 2 && w[1] == "state?") return rf::describe();
  int64_t a = 0, b = 0, c = 0;
  if (w.size() == 4 && w[1] == "stats" && w[2] == "interval" && parse_in_range(w[3], 0, 600000, &a) && a > 0) {
    rf::set_stats_interval_ms(static_cast<uint32_t>(a));
    return "ok";
  }
  if (w.size() == 5 && w[1] == "stats" && parse_in_range(w[2], 0, 0xFFFF, &a) && parse_in_range(w[3], 0, 0xFFFF, &b) &&
      parse_in_range(w[4], 0, 0xFFFF, &c)) {
    rf::set_stats(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c));
    return "ok";
  }
  return std::string("error usage: ") + kRfUsage;
}

const BoardWord kWords[] = {
    {"rf", kRfUsage, rf_word},
};

}  // namespace

std::span<const BoardWord> board_words_rf() { return kWords; }

}  // namespace board
