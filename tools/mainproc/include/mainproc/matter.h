// Channel Matter as the main processor sees it: 538-byte frames, the same
// layout both ways (a 16-bit type, then the body; unused bytes zero). The
// main processor sends Initialization first (the hardware version and the
// certification declaration), then SwitchState, SwitchStartupMode, Reset and
// Commission; the device sends SwitchState, BackendReady, PairingCodes,
// CommissionStatus and FabricCountUpdate.
//
// Written from the wire format alone, like the rest of this library.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mainproc/link.h"
#include "mainproc/wire.h"

namespace mainproc::matter {

inline constexpr size_t kFrameSize = 538;
inline constexpr size_t kDeclarationSize = 512;

enum class FrameType : uint16_t {
  Base = 256,
  Initialization = 257,
  BackendReady = 258,
  SwitchState = 259,
  SwitchStartupMode = 260,
  Reset = 261,
  Commission = 262,
  PairingCodes = 263,
  CommissionStatus = 264,
  FabricCountUpdate = 265,
};

enum class CommissioningStatus : uint8_t { NeverStarted = 0, Started = 1, Complete = 2, Failed = 3 };

// Start-up behaviour of the light (SwitchStartupMode); any other byte means none.
enum class StartupMode : uint8_t { Off = 0, On = 1, Toggle = 2, None = 255 };

// Frames to the device.
Bytes initialization(uint8_t hardware_version, std::string_view hardware_version_string,
                     std::span<const uint8_t> declaration, std::optional<uint16_t> declared_length = std::nullopt);
Bytes switch_state(bool on);
Bytes startup_mode(uint8_t mode);
Bytes reset();
Bytes commission();
// A frame of any type with an empty body (for protocol tests).
Bytes frame_of_type(uint16_t type);

// A frame from the device.
struct Event {
  FrameType type = FrameType::Base;
  bool switch_on = false;                                          // SwitchState
  CommissioningStatus status = CommissioningStatus::NeverStarted;  // CommissionStatus
  uint8_t fabric_count = 0;                                        // FabricCountUpdate
  std::string qr_code, manual_code;                                // PairingCodes
  bool operator==(const Event& other) const = default;
};
// nullopt unless it is exactly 538 bytes of a type the device sends, with a
// terminated code text.
std::optional<Event> parse_event(std::span<const uint8_t> payload);
// "switch on", "backend ready", "fabrics 1", "commissioning started",
// "pairing qr=MT:... manual=...".
std::string describe(const Event& event);
std::string status_name(CommissioningStatus status);
// For test output.
inline void PrintTo(const Event& event, std::ostream* out) { *out << describe(event); }

// The main processor's side of the channel on a link.
class Client {
 public:
  explicit Client(Link& link) : link_(link) {}
  // Waits for the device to open the channel, sends Initialization and
  // collects the frames until BackendReady (returned in order, BackendReady
  // last). Throws TimeoutError when BackendReady does not come.
  std::vector<Event> start(uint8_t hardware_version, std::string_view hardware_version_string,
                           std::span<const uint8_t> declaration, Millis timeout);
  void send(const Bytes& frame);
  // The next frame from the device; nullopt on timeout. A payload that is no
  // frame of the device's throws LinkError.
  std::optional<Event> next(Millis timeout);

 private:
  Link& link_;
};

// The QR code of `text` (alphanumeric mode, error correction L, version 1
// or 2) as rows of modules, true for dark, without the quiet zone; empty
// when the text does not fit or holds characters outside the mode.
std::vector<std::vector<bool>> qr_modules(std::string_view text);
// The same drawn for a terminal with light text on a dark background: two
// module rows a line, light modules as (half) blocks, a quiet zone of 2.
std::vector<std::string> qr_lines(std::string_view text);
// The Reed-Solomon error-correction codewords of `data` (field polynomial 0x11D).
std::vector<uint8_t> qr_error_correction(const std::vector<uint8_t>& data, size_t count);

}  // namespace mainproc::matter
