// Board words for the network processor: faults on demand, its call log and
// its boot state.
#include <cstdio>
#include <string>

#include "board_words.h"
#include "sim/mac_address.h"
#include "sim/nwp.h"
#include "sim/nwp_wifi.h"

namespace board {
namespace {

const char kUsage[] = "nwp fail CALL STATUS [COUNT [AFTER]] | nwp calls? | nwp calls clear | nwp state? | nwp info?";

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", v);
  return text;
}

std::string fail(const Words& w) {
  int64_t status = 0;
  int64_t count = 1;
  int64_t after = 0;
  if (w.size() < 4 || w.size() > 6 || !parse_in_range(w[3], 0, UINT32_MAX, &status) ||
      (w.size() >= 5 && !parse_in_range(w[4], 0, UINT32_MAX, &count)) ||
      (w.size() == 6 && !parse_in_range(w[5], 0, UINT32_MAX, &after))) {
    return "error nwp fail takes CALL STATUS [COUNT [AFTER]]";
  }
  if (!sim::nwp::fail(w[2], static_cast<uint32_t>(status), static_cast<uint32_t>(count),
                      static_cast<uint32_t>(after))) {
    std::string names;
    for (const std::string& name : sim::nwp::known_calls()) names += " " + name;
    return "error unknown call '" + w[2] + "' (calls:" + names + ")";
  }
  return "ok";
}

// One line: each call as "NAME PARAMS -> STATUS", separated by " | ".
std::string calls() {
  std::string text = "nwp calls";
  bool first = true;
  for (const auto& record : sim::nwp::call_log()) {
    text += first ? " " : " | ";
    first = false;
    text += record.call;
    if (!record.params.empty()) text += " " + record.params;
    text += " -> " + hex(record.status);
  }
  return text;
}

std::string state() {
  if (sim::nwp::boot_state() == sim::nwp::BootState::NotStarted) return "nwp state not-started";
  return "nwp state started " + sim::nwp::describe(sim::nwp::boot_config());
}

// The processor's identity: firmware version and both MAC addresses, each
// in the order people read it (the BLE address, which the radio stores least
// significant byte first, most significant first, as `device_info` and the
// phones show it).
std::string info() {
  sim::nwp::wifi::FirmwareVersion v = sim::nwp::wifi::firmware_version();
  const sim::MacBytes ble = sim::reversed(sim::nwp::wifi::ble_address());
  char text[96];
  snprintf(text, sizeof text, "nwp info firmware=%x.%x.%u.%u.%u.%u.%u", v.chip_id, v.rom_id, v.major, v.minor,
           v.security_version, v.patch_num, v.customer_id);
  return std::string(text) + " build=" + std::to_string(v.build_num) +
         " wifi_mac=" + sim::mac_text(sim::nwp::wifi::station_mac()) + " ble_address=" + sim::mac_text(ble);
}

std::string nwp(const Words& w) {
  if (w.size() == 2 && w[1] == "info?") return info();
  if (w.size() >= 2 && w[1] == "fail") return fail(w);
  if (w.size() == 2 && w[1] == "calls?") return calls();
  if (w.size() == 3 && w[1] == "calls" && w[2] == "clear") {
    sim::nwp::clear_call_log();
    return "ok";
  }
  if (w.size() == 2 && w[1] == "state?") return state();
  return std::string("error usage: ") + kUsage;
}

constexpr BoardWord kWords[] = {
    {"nwp", kUsage, nwp},
};

}  // namespace

std::span<const BoardWord> board_words_nwp() { return kWords; }

}  // namespace board
