// libFuzzer target: the simulated phones' board words and the BLE stack's
// handling of what a phone does (connect, pair, write, subscribe, MTU,
// disconnect), with the device's side of the stack driven from the input too.
//
// Input: text, one command a line. Lines starting with "phone" or "ble" are
// board words as the endpoint gets them (except `phone wait`, which would only
// wait); lines starting with "device" are the device's answers to the stack:
//   device respond | device error N | device notify HANDLE HEX |
//   device indicate HANDLE HEX | device disconnect | device pair |
//   device ltk HEX|none | device adv [filter] | device resolve on|off |
//   device advdata HEX | device scanrsp HEX | device plain | device mtu N |
//   device params MIN MAX LATENCY TIMEOUT | device dle OCTETS TIME |
//   device phy TX RX CODED | device push HANDLE HEX | device rssi | device state |
//   device per tx|rx ENABLE PHY CHANNEL LEN | device dtm tx|rx|end CHANNEL PHY LEN
// (`ble test?` and `ble test-air ...` lines go to the test modes' words.)
// Each input starts from a freshly booted processor with a small GATT database
// and advertising on. Any crash, sanitizer report or exception is a fault, as
// is an answer line that is empty or not "ok", "error" or the word's own.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core.h"
#include "sim/nwp.h"
#include "sim/nwp_ble.h"
#include "support/fuzz_fail.h"

namespace {

namespace ble = sim::nwp::ble;

using fuzz::fail;

uint16_t number(const std::string& text) { return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 0)); }

std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size() && out.size() < 300; i += 2) {
    out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

ble::Uuid uuid16(uint16_t v) {
  ble::Uuid u;
  u.size = 2;
  u.value16 = v;
  return u;
}

void fresh_device() {
  sim::nwp::reset();
  ble::reset();
  sim::nwp::BootConfig config;
  config.coex_mode = 13;
  sim::nwp::boot(config);
  uint32_t service = 0;
  uint16_t start = 0;
  ble::add_service(uuid16(0x180F), &service, &start);
  const uint8_t decl[] = {0x12, 0, static_cast<uint8_t>(start + 2), 0, 0x19, 0x2A};
  ble::add_attribute(service, start + 1, uuid16(0x2803), 0x02, 0x10, decl, sizeof decl);
  const uint8_t level = 100;
  ble::add_attribute(service, start + 2, uuid16(0x2A19), 0x1A, 0x10, &level, 1);
  const uint8_t cccd[] = {0, 0};
  ble::add_attribute(service, start + 3, uuid16(0x2902), 0x0A, 0x10, cccd, 2);
  ble::AdvParams p;
  p.adv_type = 0x80;
  p.adv_int_min = 0x100;
  p.adv_int_max = 0x200;
  p.adv_channel_map = 7;
  ble::start_advertising(p);
}

// The device's side: every connection-bound call takes the connected phone's
// address, which the target does not know; it tries the addresses the stack
// could have reported by asking with each phone's identity from `phone state?`.
std::vector<ble::Address> candidate_addresses() {
  std::vector<ble::Address> out;
  std::istringstream list(ble::phone_command({"phone", "list"}));
  std::string word;
  list >> word >> word;  // "phone list"
  while (list >> word) {
    std::string state = ble::phone_command({"phone", "state?", word});
    size_t at = state.find("identity=");
    if (at == std::string::npos) continue;
    unsigned b[6];
    if (sscanf(state.c_str() + at + 9, "%2x:%2x:%2x:%2x:%2x:%2x", &b[5], &b[4], &b[3], &b[2], &b[1], &b[0]) == 6) {
      ble::Address a;
      for (int i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>(b[i]);
      out.push_back(a);
    }
  }
  return out;
}

void device(const std::vector<std::string>& w) {
  if (w.size() < 2) return;
  const std::string& verb = w[1];
  auto on_each = [&](auto call) {
    for (const ble::Address& a : candidate_addresses()) call(a.data());
  };
  if (verb == "respond") {
    on_each([](const uint8_t* a) { ble::write_response(a, 0); });
  } else if (verb == "error" && w.size() >= 3) {
    const auto error = static_cast<uint8_t>(std::strtoul(w[2].c_str(), nullptr, 0));
    on_each([&](const uint8_t* a) {
      for (uint16_t h = 0; h < 16; ++h) ble::att_error_response(a, h, 0x12, error);
    });
  } else if (verb == "notify" && w.size() >= 4) {
    auto v = bytes_of(w[3]);
    ble::set_local_att_value(static_cast<uint16_t>(std::strtoul(w[2].c_str(), nullptr, 0)),
                             static_cast<uint16_t>(v.size()), v.data());
  } else if (verb == "indicate" && w.size() >= 4) {
    auto v = bytes_of(w[3]);
    const auto h = static_cast<uint16_t>(std::strtoul(w[2].c_str(), nullptr, 0));
    on_each([&](const uint8_t* a) { ble::indicate_value(a, h, static_cast<uint16_t>(v.size()), v.data()); });
  } else if (verb == "disconnect") {
    on_each([](const uint8_t* a) { ble::disconnect(a); });
  } else if (verb == "pair") {
    on_each([](const uint8_t* a) { ble::smp_pair_response(a, 3, 1); });
  } else if (verb == "ltk" && w.size() >= 3) {
    auto key = bytes_of(w[2]);
    key.resize(16);
    const bool positive = w[2] != "none";
    on_each([&](const uint8_t* a) { ble::ltk_reply(a, positive ? 0x81 : 0, positive ? key.data() : nullptr); });
  } else if (verb == "adv") {
    ble::AdvParams p;
    p.adv_type = 0x80;
    p.adv_int_min = 0x100;
    p.adv_int_max = 0x200;
    p.adv_channel_map = 7;
    p.filter_type = w.size() >= 3 ? 3 : 0;
    p.own_addr_type = w.size() >= 3 ? 3 : 0;
    ble::start_advertising(p);
  } else if (verb == "resolve" && w.size() >= 3) {
    ble::set_address_resolution(w[2] == "on" ? 1 : 0, 900);
  } else if (verb == "advdata" && w.size() >= 3) {
    auto v = bytes_of(w[2]);
    ble::set_advertise_data(v.data(), static_cast<uint16_t>(v.size()));
  } else if (verb == "scanrsp" && w.size() >= 3) {
    auto v = bytes_of(w[2]);
    ble::set_scan_response_data(v.data(), static_cast<uint16_t>(v.size()));
  } else if (verb == "plain") {
    ble::start_advertising_default();
  } else if (verb == "mtu" && w.size() >= 3) {
    on_each([&](const uint8_t* a) { ble::mtu_exchange(a, number(w[2])); });
  } else if (verb == "params" && w.size() >= 6) {
    on_each(
        [&](const uint8_t* a) { ble::conn_params_update(a, number(w[2]), number(w[3]), number(w[4]), number(w[5])); });
  } else if (verb == "dle" && w.size() >= 4) {
    on_each([&](const uint8_t* a) { ble::set_data_length(a, number(w[2]), number(w[3])); });
  } else if (verb == "phy" && w.size() >= 5) {
    on_each([&](const uint8_t* a) {
      ble::set_phy(a, static_cast<uint8_t>(number(w[2])), static_cast<uint8_t>(number(w[3])), number(w[4]));
    });
  } else if (verb == "push" && w.size() >= 4) {
    auto v = bytes_of(w[3]);
    on_each([&](const uint8_t* a) { ble::notify_value(a, number(w[2]), static_cast<uint16_t>(v.size()), v.data()); });
  } else if (verb == "rssi") {
    int8_t rssi = 0;
    on_each([&](const uint8_t* a) { ble::get_rssi(a, &rssi); });
  } else if (verb == "state") {
    uint8_t state = 0;
    ble::get_device_state(&state);
  } else if (verb == "per" && w.size() >= 7) {
    ble::PerSettings p;
    p.transmit = w[2] == "tx";
    p.enable = static_cast<uint8_t>(number(w[3]));
    p.phy_rate = static_cast<uint8_t>(number(w[4]));
    p.rx_channel = p.tx_channel = static_cast<uint8_t>(number(w[5]));
    p.length = number(w[6]);
    p.tx_power = 127;
    ble::per_command(p);
    ble::PerStats stats;
    ble::per_stats(8, &stats);
  } else if (verb == "dtm" && w.size() >= 6) {
    const auto c = static_cast<uint8_t>(number(w[3]));
    const auto phy = static_cast<uint8_t>(number(w[4]));
    const auto len = static_cast<uint8_t>(number(w[5]));
    uint16_t packets = 0;
    if (w[2] == "tx") ble::dtm_transmit(c, phy, len, 0);
    if (w[2] == "rx") ble::dtm_receive(c, phy, 0);
    if (w[2] == "end") ble::dtm_end(&packets);
  }
}

void check_answer(const std::string& line, const std::string& answer) {
  if (answer.empty()) fail("no answer to '" + line + "'");
  if (answer.rfind("ok", 0) != 0 && answer.rfind("error", 0) != 0 && answer.rfind("phone ", 0) != 0 &&
      answer.rfind("ble ", 0) != 0) {
    fail("answer '" + answer + "' to '" + line + "'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::HostScope host;
  fresh_device();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string line; std::getline(in, line);) {
    std::istringstream split(line);
    std::vector<std::string> w;
    for (std::string word; split >> word;) w.push_back(word);
    if (w.empty()) continue;
    if (w[0] == "device") {
      device(w);
    } else if (w[0] == "phone" && !(w.size() >= 2 && w[1] == "wait")) {
      check_answer(line, ble::phone_command(w));
    } else if (w[0] == "ble") {
      std::string answer = "ok";
      if (w.size() == 2 && w[1] == "adv?") answer = ble::describe_advertising();
      if (w.size() == 2 && w[1] == "test?") answer = ble::describe_test();
      if (w.size() >= 2 && w[1] == "test-air") {
        ble::set_test_air(w.size() >= 3 ? number(w[2]) : 0, w.size() >= 4 ? number(w[3]) : 0,
                          static_cast<int8_t>(w.size() >= 5 ? std::strtol(w[4].c_str(), nullptr, 0) : -60));
      }
      check_answer(line, answer);
    }
  }
  return 0;
}
