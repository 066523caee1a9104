// Board words for the network processor's BLE side: what the device
// advertises, and the simulated phones around it.
#include <string>

#include "board_words.h"
#include "sim/nwp_ble.h"

namespace board {
namespace {

const char kBleUsage[] = "ble adv?";

std::string ble(const Words& w) {
  if (w.size() == 2 && w[1] == "adv?") return sim::nwp::ble::describe_advertising();
  return std::string("error usage: ") + kBleUsage;
}

std::string phone(const Words& w) { return sim::nwp::ble::phone_command(w); }

const BoardWord kWords[] = {
    {"ble", kBleUsage, ble},
    {"phone", sim::nwp::ble::kPhoneUsage, phone},
};

}  // namespace

std::span<const BoardWord> board_words_ble() { return kWords; }

}  // namespace board
