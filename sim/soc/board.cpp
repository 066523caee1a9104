// Board control: the outside world of the simulated chip.
#include "gpio.h"
#include "hwrng.h"
#include "mcpwm.h"
#include "qei.h"
#include "soc_internal.h"
#include "uart.h"
#include "wire.h"

namespace sim {

using soc::BoardLock;

namespace {

// Lets code outside the chip press buttons, turn the switch and encoder, drive pins and serial
// handshake lines, and look at the PWM light. Calls that touch the SoC hold a BoardLock while they
// do so and pass the work to the gpio, qei, mcpwm, wire, uart or hwrng model. Buttons and switch
// contacts are active low: closing one drives its pin to false, and opening it drives
// std::nullopt, which leaves the pin undriven. The helpers in namespace soc take the Soc itself
// and no lock, so their callers must hold it.
struct BoardPin {
  PinDomain domain;
  unsigned pin;
};

// The board's wiring of the inputs.
BoardPin button_pin(Button b) {
  switch (b) {
    case Button::Ok: return {PinDomain::Uulp, 1};
    case Button::Start: return {PinDomain::Uulp, 2};
    case Button::Back: return {PinDomain::Uulp, 3};
  }
  fatal("no such button");
}

BoardPin switch_pin(SwitchPosition p) {
  switch (p) {
    case SwitchPosition::Wendo: return {PinDomain::Hp, 50};
    case SwitchPosition::Status: return {PinDomain::Ulp, 7};
    case SwitchPosition::Off: return {PinDomain::Uulp, 0};
    case SwitchPosition::Apps: return {PinDomain::Ulp, 6};
    case SwitchPosition::Settings: return {PinDomain::Hp, 51};
  }
  fatal("no such switch position");
}

// board_switch opens the old contact by walking this list, so a position left out would stay
// closed after the switch moves on.
constexpr SwitchPosition kPositions[] = {SwitchPosition::Wendo, SwitchPosition::Status, SwitchPosition::Off,
                                         SwitchPosition::Apps, SwitchPosition::Settings};
// Parallel to kRgbPins, in the order red, green, blue: index 1 is green, on channel 2 and Hp pin
// 11.
constexpr unsigned kRgbChannels[3] = {0, 2, 3};
constexpr unsigned kRgbPins[3] = {7, 11, 15};
constexpr unsigned kPwmAltFn = 10;

}  // namespace

void board_drive_pin(PinDomain domain, unsigned pin, bool level) {
  BoardLock lock;
  lock.soc.gpio->drive(domain, pin, level);
}

void board_release_pin(PinDomain domain, unsigned pin) {
  BoardLock lock;
  lock.soc.gpio->drive(domain, pin, std::nullopt);
}

unsigned board_pin_count(PinDomain domain) {
  switch (domain) {
    case PinDomain::Hp: return soc::kHpPins;
    case PinDomain::Ulp: return soc::kUlpPins;
    case PinDomain::Uulp: return soc::kUulpPins;
  }
  return 0;
}

void board_button(Button button, bool pressed) {
  BoardPin p = button_pin(button);
  BoardLock lock;
  lock.soc.gpio->drive(p.domain, p.pin, pressed ? std::optional<bool>(false) : std::nullopt);
}

// One lock spans the whole loop, where separate board_button calls would take it anew for each
// button.
void board_buttons(const std::vector<Button>& buttons, bool pressed) {
  BoardLock lock;
  for (Button b : buttons) {
    BoardPin p = button_pin(b);
    lock.soc.gpio->drive(p.domain, p.pin, pressed ? std::optional<bool>(false) : std::nullopt);
  }
}

void board_button_pulse(Button button, uint64_t duration_ns) {
  BoardPin p = button_pin(button);
  BoardLock lock;
  lock.soc.gpio->drive(p.domain, p.pin, false);
  soc::Soc* s = &lock.soc;
  // The lock is gone by the time the release is due, so the callback captures the Soc pointer and
  // the pin by value and takes no BoardLock of its own.
  s->schedule(s->now() + duration_ns, [s, p] { s->gpio->drive(p.domain, p.pin, std::nullopt); });
}

void board_switch(SwitchPosition position) {
  BoardLock lock;
  // Break before make: the old position opens, then the new one closes.
  for (SwitchPosition p : kPositions) {
    if (p != position) lock.soc.gpio->drive(switch_pin(p).domain, switch_pin(p).pin, std::nullopt);
  }
  // Lets the models catch up while the other contacts are open and before the new one closes;
  // without it they would not be run between the two changes. Choosing the current position again
  // never opens its contact.
  lock.soc.pump();
  lock.soc.gpio->drive(switch_pin(position).domain, switch_pin(position).pin, false);
}

// The sign of `counts` gives the direction. With an interval of zero the whole turn is handed over
// at once; otherwise -3 counts at 1000 ns become three steps of -1, due 0, 1000 and 2000 ns from
// now.
void board_turn_encoder(int counts, uint64_t step_interval_ns) {
  if (counts == 0) return;
  BoardLock lock;
  if (step_interval_ns == 0) {
    lock.soc.qei->turn(counts);
    return;
  }
  const int direction = counts > 0 ? 1 : -1;
  const unsigned n = static_cast<unsigned>(counts > 0 ? counts : -counts);
  soc::Soc* s = &lock.soc;
  for (unsigned i = 0; i < n; ++i) {
    s->schedule(s->now() + i * step_interval_ns, [s, direction] { s->qei->step(direction); });
  }
}

namespace soc {

namespace {
PwmChannelState pwm_channel(Soc& soc, unsigned channel) {
  PwmChannelState s = soc.mcpwm->channel(channel);
  // Routing is worked out here from the pin's current alternate function. A channel that is not
  // one of the three light channels always reports false.
  s.pin_routed = false;
  for (unsigned i = 0; i < 3; ++i) {
    if (kRgbChannels[i] == channel) {
      s.pin_routed = soc.gpio->mode(PinDomain::Hp, kRgbPins[i]) == kPwmAltFn;
    }
  }
  return s;
}
}  // namespace

RgbLight rgb_light(Soc& soc) {
  PwmChannelState c[3];
  for (unsigned i = 0; i < 3; ++i) c[i] = pwm_channel(soc, kRgbChannels[i]);
  RgbLight light{};
  // One channel that both runs and reaches its pin is enough to call the light on. The duties are
  // copied even when it is off, and the period is taken from the red channel alone.
  for (auto& ch : c) light.on = light.on || (ch.running && ch.pin_routed);
  light.red = c[0].duty;
  light.green = c[1].duty;
  light.blue = c[2].duty;
  light.period = c[0].period;
  return light;
}

}  // namespace soc

PwmChannelState board_pwm_channel(unsigned channel) {
  if (channel >= MCPWM_CHANNELS) fatal("no PWM channel %u", channel);
  BoardLock lock;
  return soc::pwm_channel(lock.soc, channel);
}

RgbLight board_rgb_light() {
  BoardLock lock;
  return soc::rgb_light(lock.soc);
}

std::vector<RgbLightChange> board_rgb_light_history() {
  BoardLock lock;
  // Returns a copy made under the lock, so the caller can walk it while the simulation goes on.
  return {lock.soc.light_history.begin(), lock.soc.light_history.end()};
}

void board_rgb_light_history_clear() {
  BoardLock lock;
  lock.soc.light_history.clear();
  // The current light becomes the first entry, so later changes have a starting state to be
  // compared with.
  lock.soc.light_history.push_back({lock.soc.now(), systick_count(), soc::rgb_light(lock.soc)});
}

void board_drive_cts(bool level) {
  BoardLock lock;
  lock.soc.wire->drive_cts(level);
}

void board_release_cts() {
  BoardLock lock;
  lock.soc.wire->drive_cts(std::nullopt);
}

bool board_cts_level() {
  BoardLock lock;
  return lock.soc.wire->cts_level();
}

bool board_rts_level() {
  BoardLock lock;
  // RTS is active low: an asserted line reads as false.
  return !lock.soc.uarts[0]->rts_asserted();
}

void board_pause_peer_reading(bool paused) {
  BoardLock lock;
  lock.soc.wire->pause(paused);
}

bool board_peer_present() {
  BoardLock lock;
  return lock.soc.wire->present();
}

void board_rng_seed(uint64_t seed) {
  BoardLock lock;
  lock.soc.hwrng->seed(seed);
}

}  // namespace sim
