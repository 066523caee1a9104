// Board control: what a person, a test or the board-control endpoint does to
// the simulated board from outside (buttons, switch, encoder, the link's lines)
// and what it can see (the RGB light, pin levels).
//
// Callable from any host thread, also from a test body that holds the CPU.
// Effects are immediate: an edge raises its interrupt line at once, and a call
// made by the CPU's holder is a preemption point, so the interrupt is taken
// before the call returns (when it is enabled and not masked).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/soc.h"

namespace sim {

enum class PinDomain { Hp, Ulp, Uulp };

// ---- pins ----
// Drives a pin from outside the chip; release lets it float again (it then
// reads its pull; UULP pins have board pull-ups and read 1).
void board_drive_pin(PinDomain domain, unsigned pin, bool level);
void board_release_pin(PinDomain domain, unsigned pin);
// How many pins the domain has (numbered from 0).
unsigned board_pin_count(PinDomain domain);

// ---- the board's inputs (active low) ----
enum class Button { Ok, Back, Start };
void board_button(Button button, bool pressed);
// Presses or releases several buttons in one step, in the order given.
void board_buttons(const std::vector<Button>& buttons, bool pressed);
// Presses a button and releases it `duration_ns` of simulated time later.
void board_button_pulse(Button button, uint64_t duration_ns);
// Connects the selected position's pin to ground and releases the others.
void board_switch(SwitchPosition position);
// Turns the encoder by `counts` (negative: backwards). With a step interval
// the counts arrive one by one at that pace, else all at once.
void board_turn_encoder(int counts, uint64_t step_interval_ns = 0);

// ---- the RGB light (PWM channels 0, 2, 3 on HP 7, 11, 15) ----
struct PwmChannelState {
  bool running;     // the channel's timer runs (started, counter not held in reset)
  bool pin_routed;  // its pin is in alternate function 10
  uint16_t duty;
  uint16_t period;  // the time base the channel uses (channel 0's with the 0th-timer-only bit)
};
PwmChannelState board_pwm_channel(unsigned channel);
struct RgbLight {
  bool on;  // some colour channel runs with its pin routed
  uint16_t red, green, blue;
  uint16_t period;
};
RgbLight board_rgb_light();
// Every change of the light (on/off or a duty) with the simulated time it
// happened at, oldest first; the most recent 4096 are kept. Changes within
// one kernel tick that leave the light on (or off) count as one. The first entry
// after a clear is the light as it was then.
struct RgbLightChange {
  uint64_t at_ns;
  uint64_t tick;  // the kernel's tick count then (SysTick interrupts taken)
  RgbLight light;
};
std::vector<RgbLightChange> board_rgb_light_history();
void board_rgb_light_history_clear();

// ---- the link (USART0's wire) ----
// CTS is the chip's input (low = the peer may receive); by default it follows
// the peer's presence. Driving it overrides that until it is released.
void board_drive_cts(bool level);
void board_release_cts();
bool board_cts_level();
// RTS is the chip's output: low while the chip can receive. The peer only
// sends while it is low.
bool board_rts_level();
// While paused, the peer takes no bytes: the chip's transmitter stalls.
void board_pause_peer_reading(bool paused);
// A peer is present while the link's socket is open at both ends.
bool board_peer_present();

// ---- faults and randomness ----
void board_rng_seed(uint64_t seed);

}  // namespace sim
