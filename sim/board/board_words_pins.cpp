// Board words for the pins, buttons, mode switch, encoder, RGB light and RNG.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "board_words.h"
#include "sim/board.h"

namespace board {
namespace {

std::string pin(const Words& w) {
  if (w.size() != 4) return "error pin takes hp|ulp|uulp N 0|1|release";
  sim::PinDomain d;
  if (w[1] == "hp")
    d = sim::PinDomain::Hp;
  else if (w[1] == "ulp")
    d = sim::PinDomain::Ulp;
  else if (w[1] == "uulp")
    d = sim::PinDomain::Uulp;
  else
    return "error unknown pin domain '" + w[1] + "'";
  // The subtraction is done in signed 64 bits, so a domain without pins gives -1 and an empty
  // range, where an unsigned count would wrap to a huge one. With 3 pins N runs from 0 to 2.
  const int64_t last = static_cast<int64_t>(sim::board_pin_count(d)) - 1;
  int64_t n = 0;
  if (!parse_in_range(w[2], 0, last, &n)) return "error pin " + w[1] + " takes 0 to " + std::to_string(last);
  // The level is looked at last, and a wrong one returns before any pin is touched.
  if (w[3] == "release")
    sim::board_release_pin(d, static_cast<unsigned>(n));
  else if (w[3] == "0" || w[3] == "1")
    sim::board_drive_pin(d, static_cast<unsigned>(n), w[3] == "1");
  else
    return "error pin level must be 0, 1 or release";
  return "ok";
}

// "ok", "back", "start", or several joined by commas ("back,ok"); an
// unknown name goes to `bad`.
bool parse_buttons(const std::string& text, std::vector<sim::Button>* out, std::string* bad) {
  // getline yields an empty name for a leading or doubled comma, so ",ok" is refused, but none for
  // a trailing one, so "back," is just back. Repeats are kept: "ok,ok" gives two entries.
  std::stringstream list(text);
  for (std::string name; std::getline(list, name, ',');) {
    if (name == "ok")
      out->push_back(sim::Button::Ok);
    else if (name == "back")
      out->push_back(sim::Button::Back);
    else if (name == "start")
      out->push_back(sim::Button::Start);
    else {
      *bad = name;
      return false;
    }
  }
  return !out->empty();
}

// Ten minutes.
constexpr int64_t kLongestPulseMs = 600000;

std::string button(const Words& w) {
  constexpr const char* kUsage = "error button takes ok|back|start press|release";
  std::vector<sim::Button> buttons;
  std::string bad;
  if (w.size() < 3) return kUsage;
  if (!parse_buttons(w[1], &buttons, &bad)) return "error unknown button '" + bad + "'";
  // Handled ahead of the press and release check because a pulse has a fourth word, which that
  // check refuses.
  if (w[2] == "pulse") {
    int64_t ms = 0;
    // The size test comes first, so w[3] is read only when it exists. "ok,ok" counts as two
    // buttons and is refused.
    if (w.size() != 4 || buttons.size() != 1 || !parse_in_range(w[3], 1, kLongestPulseMs, &ms)) {
      return "error button pulse takes one button and 1 to " + std::to_string(kLongestPulseMs) + " milliseconds";
    }
    // Milliseconds to nanoseconds: 1500 becomes 1500000000. The longest pulse is 600000000000,
    // which 32 bits cannot hold, hence the widening before the multiplication.
    sim::board_button_pulse(buttons[0], static_cast<uint64_t>(ms) * 1000000u);
    return "ok";
  }
  if (w.size() != 3 || (w[2] != "press" && w[2] != "release")) return kUsage;
  // The whole list goes in one call, so `back,ok` is passed on as a single change and not as one
  // press after another.
  sim::board_buttons(buttons, w[2] == "press");
  return "ok";
}

std::string mode_switch(const Words& w) {
  // Each position's word beside its value; the names in the usage error and in the `switch` row of
  // `kWords` are written out separately and must be kept in step.
  static const std::pair<const char*, sim::SwitchPosition> positions[] = {{"wendo", sim::SwitchPosition::Wendo},
                                                                          {"status", sim::SwitchPosition::Status},
                                                                          {"off", sim::SwitchPosition::Off},
                                                                          {"apps", sim::SwitchPosition::Apps},
                                                                          {"settings", sim::SwitchPosition::Settings}};
  if (w.size() != 2) return "error switch takes wendo|status|off|apps|settings";
  for (auto& [name, pos] : positions) {
    if (w[1] == name) {
      sim::board_switch(pos);
      return "ok";
    }
  }
  return "error unknown switch position '" + w[1] + "'";
}

std::string encoder(const Words& w) {
  // One turn moves the chip's 16-bit position counter by at most half its
  // span, so that the movement reads back with its sign.
  int64_t n = 0;
  if (w.size() != 2 || !parse_in_range(w[1], INT16_MIN, INT16_MAX, &n)) {
    return "error encoder takes -32768 to 32767 steps";
  }
  // The 16-bit range checked above fits an int, so the cast keeps the value and its sign.
  sim::board_turn_encoder(static_cast<int>(n));
  return "ok";
}

std::string led(const Words&) {
  // The light is copied once, so the fields printed below belong to one reading.
  sim::RgbLight l = sim::board_rgb_light();
  std::ostringstream o;
  o << "led on=" << (l.on ? 1 : 0) << " r=" << l.red << " g=" << l.green << " b=" << l.blue << " period=" << l.period;
  return o.str();
}

// One line: "led-history" and, per change, " | t=<microseconds> tick=<kernel tick> on=0|1 r= g= b=".
std::string led_history(const Words& w) {
  if (w.size() != 1) return "error led-history? takes nothing";
  std::ostringstream o;
  o << "led-history";
  // Reading leaves the history as it is; only `led-history-clear` asks for it to be emptied. With
  // no changes recorded the answer is the bare name.
  for (const sim::RgbLightChange& c : sim::board_rgb_light_history()) {
    // The division drops the fraction: 1999 ns prints as t=1.
    o << " | t=" << c.at_ns / 1000 << " tick=" << c.tick << " on=" << (c.light.on ? 1 : 0) << " r=" << c.light.red
      << " g=" << c.light.green << " b=" << c.light.blue;
  }
  return o.str();
}

std::string led_history_clear(const Words& w) {
  if (w.size() != 1) return "error led-history-clear takes nothing";
  sim::board_rgb_light_history_clear();
  return "ok";
}

// Uses `parse_u64` because the upper half of the seed's range does not fit the signed values
// `parse_in_range` works with. Hex is accepted too: 0x10 is 16.
std::string rng_seed(const Words& w) {
  uint64_t seed = 0;
  if (w.size() != 2 || !parse_u64(w[1], &seed)) return "error rng-seed takes 0 to 18446744073709551615";
  sim::board_rng_seed(seed);
  return "ok";
}

// `help` lists these in table order. A query and its clearing word are separate rows, since the
// lookup compares the whole first word.
constexpr BoardWord kWords[] = {
    {"pin", "pin hp|ulp|uulp N 0|1|release", pin},
    {"button", "button ok|back|start press|release (several at once: back,ok), button NAME pulse MS", button},
    {"switch", "switch wendo|status|off|apps|settings", mode_switch},
    {"encoder", "encoder N", encoder},
    {"led?", "led?", led},
    {"led-history?", "led-history?", led_history},
    {"led-history-clear", "led-history-clear", led_history_clear},
    {"rng-seed", "rng-seed N", rng_seed},
};

}  // namespace

std::span<const BoardWord> board_words_pins() { return kWords; }

}  // namespace board
