// The device I/O channels as the main processor sees them: input events
// (channel Input, 4 bytes, from the device), status-light commands (channel
// StatusLights, 12 bytes, to the device, never answered) and the device's
// information pairs (channel SlInfo, 259 bytes each, once per boot).
//
// Written from the wire formats alone, like the rest of this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mainproc/wire.h"

namespace mainproc {

class Link;

// ---------------------------------------------------------------- input --

inline constexpr size_t kInputEventSize = 4;

enum class InputDevice : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class InputButton : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class InputAction : uint8_t { Press = 0, Release = 1 };
enum class SwitchPosition : uint8_t { Wendo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

// One event. Only the fields of its device mean something.
struct InputEvent {
  InputDevice device = InputDevice::Button;
  InputButton button = InputButton::Ok;             // Button
  InputAction action = InputAction::Press;          // Button
  SwitchPosition position = SwitchPosition::Wendo;  // Switch
  int16_t encoder_delta = 0;                        // Encoder

  static InputEvent press(InputButton b) { return {InputDevice::Button, b, InputAction::Press}; }
  static InputEvent release(InputButton b) { return {InputDevice::Button, b, InputAction::Release}; }
  static InputEvent to_position(SwitchPosition p) {
    InputEvent e;
    e.device = InputDevice::Switch;
    e.position = p;
    return e;
  }
  static InputEvent turn(int16_t delta) {
    InputEvent e;
    e.device = InputDevice::Encoder;
    e.encoder_delta = delta;
    return e;
  }
  bool operator==(const InputEvent& other) const;
};

// An Input payload; nullopt unless it is exactly 4 bytes with a known device,
// button, action or position. Byte 1 (and byte 3 of a switch event) is ignored.
std::optional<InputEvent> parse_input_event(std::span<const uint8_t> payload);
// "button ok press", "switch apps", "encoder -3".
std::string describe(const InputEvent& event);

// ---------------------------------------------------------- status lights --

inline constexpr size_t kStatusLightsCommandSize = 12;

enum class Preset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3, Blink = 4 };
// "off", "static", "fade", "rainbow", "blink" (or the enumerator names,
// case-insensitive, or the number 0..4).
std::optional<Preset> parse_preset(std::string_view text);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
// "RRGGBB" in hexadecimal, with or without a leading '#'.
std::optional<Rgb> parse_rgb(std::string_view text);

// RunPreset: preset in byte 0, the colour as b, g, r, a in bytes 1-4, id 0 in
// byte 8. `preset` is a raw byte so that tests can send values out of range.
Bytes status_lights_run_preset(uint8_t preset, Rgb colour, uint8_t alpha = 0xFF);
inline Bytes status_lights_run_preset(Preset preset, Rgb colour) {
  return status_lights_run_preset(static_cast<uint8_t>(preset), colour);
}
// SetBrightness: the float in bytes 0-3, id 1 in byte 8.
Bytes status_lights_set_brightness(float brightness);

// The PWM duty the device's light shows for an 8-bit value at full scale
// `period` (value x period / 256, rounded down).
uint16_t light_duty(uint8_t value, uint16_t period = 60000);
// The component the device shows at `brightness`: its gamma curve
// (value x brightness^2.08 + 0.5, in single precision, truncated).
uint8_t light_scaled(uint8_t value, float brightness);

// ---------------------------------------------------------------- slinfo --

inline constexpr size_t kSlInfoFrameSize = 259;
inline constexpr size_t kSlInfoTextField = 129;

struct SlInfoPair {
  std::string key;
  std::string value;
  bool is_last = false;
};
// A payload of exactly 259 bytes with both texts terminated inside their
// fields and is_last 0 or 1; nullopt otherwise.
std::optional<SlInfoPair> parse_sl_info(std::span<const uint8_t> payload);

// Receives SlInfo frames until one has is_last set; throws LinkError for a
// malformed frame and TimeoutError when `timeout` passes between two frames.
std::vector<SlInfoPair> receive_sl_info(Link& link, std::chrono::milliseconds timeout);

}  // namespace mainproc
