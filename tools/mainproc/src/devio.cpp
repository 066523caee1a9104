// The device I/O channels' formats.
#include "mainproc/devio.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "mainproc/link.h"

namespace mainproc {

namespace {

// The tables follow the wire's numbering: parse_input_event admits buttons 0 to 2, actions 0 to 1
// and positions 0 to 4, so describe can index them with a parsed event unchecked.
constexpr const char* kButtons[] = {"ok", "back", "start"};
constexpr const char* kActions[] = {"press", "release"};
constexpr const char* kPositions[] = {"wendo", "status", "off", "apps", "settings"};

constexpr uint8_t kRunPreset = 0;
constexpr uint8_t kSetBrightness = 1;
constexpr size_t kCommandIdOffset = 8;

// The lengths are compared first, so a prefix such as "fa" does not match "fade", and strncasecmp
// gets a length because a string_view need not end in a NUL.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> text_field(std::span<const uint8_t> field) {
  const void* nul = std::memchr(field.data(), 0, field.size());
  // A field without a NUL is refused rather than taken whole; with one, the bytes after the first
  // NUL are ignored.
  if (nul == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(field.data()), static_cast<const uint8_t*>(nul) - field.data());
}

}  // namespace

bool InputEvent::operator==(const InputEvent& o) const {
  if (device != o.device) return false;
  // Only the members that belong to the device kind count, so leftovers in the others do not make
  // two events differ.
  switch (device) {
    case InputDevice::Button: return button == o.button && action == o.action;
    case InputDevice::Switch: return position == o.position;
    case InputDevice::Encoder: return encoder_delta == o.encoder_delta;
  }
  return false;
}

std::optional<InputEvent> parse_input_event(std::span<const uint8_t> p) {
  if (p.size() != kInputEventSize) return std::nullopt;
  InputEvent e;
  switch (p[0]) {
    case 0:
      // The ranges are checked before the casts, because describe uses these values as table
      // indexes.
      if (p[2] > 2 || p[3] > 1) return std::nullopt;
      e.device = InputDevice::Button;
      e.button = static_cast<InputButton>(p[2]);
      e.action = static_cast<InputAction>(p[3]);
      return e;
    case 1:
      if (p[2] > 4) return std::nullopt;
      e.device = InputDevice::Switch;
      e.position = static_cast<SwitchPosition>(p[2]);
      return e;
    case 2:
      e.device = InputDevice::Encoder;
      // Low byte first, then read as signed: the bytes FE FF make 0xFFFE, a delta of -2.
      e.encoder_delta = static_cast<int16_t>(p[2] | (p[3] << 8));
      return e;
    default: return std::nullopt;
  }
}

std::string describe(const InputEvent& e) {
  switch (e.device) {
    case InputDevice::Button:
      return std::string("button ") + kButtons[static_cast<unsigned>(e.button)] + " " +
             kActions[static_cast<unsigned>(e.action)];
    case InputDevice::Switch: return std::string("switch ") + kPositions[static_cast<unsigned>(e.position)];
    case InputDevice::Encoder: return "encoder " + std::to_string(e.encoder_delta);
  }
  return "?";
}

std::optional<Preset> parse_preset(std::string_view text) {
  static const struct {
    const char* short_name;
    const char* name;
  } kNames[] = {
      {"off", "Off"}, {"static", "StaticColor"}, {"fade", "Fade"}, {"rainbow", "RainbowGradient"}, {"blink", "Blink"}};
  for (unsigned i = 0; i < 5; ++i) {
    // The short name, the long name and the decimal index all lead to the same preset: "fade",
    // "FADE" and "2" give 2, while "02" matches nothing.
    if (same(text, kNames[i].short_name) || same(text, kNames[i].name) || text == std::to_string(i)) {
      return static_cast<Preset>(i);
    }
  }
  return std::nullopt;
}

std::optional<Rgb> parse_rgb(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  // Exactly six characters after the optional '#', which keeps the index i * 2 + j below within 0
  // to 5.
  if (text.size() != 6) return std::nullopt;
  uint8_t v[3];
  for (unsigned i = 0; i < 3; ++i) {
    unsigned byte = 0;
    for (unsigned j = 0; j < 2; ++j) {
      char c = text[i * 2 + j];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
      // The high digit comes first: "80" goes from 8 to 8 * 16 + 0 = 128, so "#ff8000" parses as
      // 255, 128, 0.
      byte = byte * 16 + d;
    }
    v[i] = static_cast<uint8_t>(byte);
  }
  return Rgb{v[0], v[1], v[2]};
}

Bytes status_lights_run_preset(uint8_t preset, Rgb colour, uint8_t alpha) {
  Bytes b(kStatusLightsCommandSize, 0);
  b[0] = preset;
  // Colour goes out as blue, green, red, the reverse of Rgb's order; bytes 5 to 7 stay zero.
  b[1] = colour.b;
  b[2] = colour.g;
  b[3] = colour.r;
  b[4] = alpha;
  b[kCommandIdOffset] = kRunPreset;
  return b;
}

Bytes status_lights_set_brightness(float brightness) {
  Bytes b(kStatusLightsCommandSize, 0);
  uint32_t bits;
  static_assert(sizeof bits == sizeof brightness);
  std::memcpy(&bits, &brightness, sizeof bits);
  // Shifting puts the float's bits out low byte first whatever the host's byte order: 0.5 is
  // 0x3F000000 and goes out as 00 00 00 3F.
  for (unsigned i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  b[kCommandIdOffset] = kSetBrightness;
  return b;
}

uint16_t light_duty(uint8_t value, uint16_t period) {
  // The shift divides by 256, not 255, so full value stays just below the period: 255 with a
  // period of 1000 gives 255000 / 256 = 996. The product needs the 32-bit type.
  return static_cast<uint16_t>((static_cast<uint32_t>(value) * period) >> 8);
}

uint8_t light_scaled(uint8_t value, float brightness) {
  if (value == 0) return 0;
  // The added 0.5 rounds to the nearest whole number: 200 at brightness 0.5 is about 47.3, then
  // 47.8, cut to 47. A brightness above 1 can pass 255, hence the clamp before the cast.
  float v = static_cast<float>(value) * std::pow(brightness, 2.08f) + 0.5f;
  if (v > 255.0f) v = 255.0f;
  if (v < 0.0f) v = 0.0f;
  return static_cast<uint8_t>(v);
}

std::optional<SlInfoPair> parse_sl_info(std::span<const uint8_t> p) {
  // The length is tested first, so the flag at 258 is read only from a frame of the exact size; a
  // flag other than 0 or 1 is refused.
  if (p.size() != kSlInfoFrameSize || p[258] > 1) return std::nullopt;
  auto key = text_field(p.subspan(0, kSlInfoTextField));
  auto value = text_field(p.subspan(kSlInfoTextField, kSlInfoTextField));
  if (!key || !value) return std::nullopt;
  return SlInfoPair{*key, *value, p[258] == 1};
}

// Collects pairs until one carries the last flag. The timeout starts anew for each frame, so the
// whole list may take longer, and an exception discards the pairs gathered so far.
std::vector<SlInfoPair> receive_sl_info(Link& link, std::chrono::milliseconds timeout) {
  std::vector<SlInfoPair> pairs;
  for (;;) {
    auto payload = link.recv(ChannelId::SlInfo, timeout);
    if (!payload) {
      // An empty result from recv means either a dead link or a timeout; alive() tells them apart.
      if (!link.alive()) throw LinkError(link.dead_reason());
      throw TimeoutError("no SlInfo frame within " + std::to_string(timeout.count()) + " ms after " +
                         std::to_string(pairs.size()) + " pairs");
    }
    auto pair = parse_sl_info(*payload);
    if (!pair) throw LinkError("malformed SlInfo frame: " + hex_string(*payload));
    pairs.push_back(*pair);
    if (pair->is_last) return pairs;
  }
}

}  // namespace mainproc
