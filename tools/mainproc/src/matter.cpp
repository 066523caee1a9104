// Channel Matter frames for the main processor.
#include "mainproc/matter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mainproc::matter {
namespace {

// Builds and parses the fixed-size frames of channel Matter, and runs the exchange over a Link.
// The builders start from a zeroed frame with its type in the first two bytes, low byte first, and
// fill in fields at fixed offsets. In the other direction parse_event turns a payload into an
// Event, or nothing if it is malformed or of a type not accepted from the device. Client sends the
// initialization frame first, then collects events until the backend reports ready.
constexpr size_t kQrCodeSize = 256;
constexpr size_t kManualCodeSize = 27;

Bytes blank(FrameType type) {
  Bytes frame(kFrameSize, 0);
  frame[0] = static_cast<uint8_t>(static_cast<uint16_t>(type));
  frame[1] = static_cast<uint8_t>(static_cast<uint16_t>(type) >> 8);
  return frame;
}

// A terminated text of at most `size` bytes at `offset`.
std::optional<std::string> text_at(std::span<const uint8_t> p, size_t offset, size_t size) {
  // The caller must have checked that offset + size lies within the span. The terminator has to
  // fall inside the field, so the longest text is size - 1 bytes; a leading zero gives an empty
  // string, not a failure.
  const auto* begin = p.data() + offset;
  const auto* end = std::find(begin, begin + size, 0);
  if (end == begin + size) return std::nullopt;
  return std::string(begin, end);
}

}  // namespace

Bytes initialization(uint8_t hardware_version, std::string_view hardware_version_string,
                     std::span<const uint8_t> declaration, std::optional<uint16_t> declared_length) {
  if (hardware_version_string.size() > 20) throw std::invalid_argument("the hardware version string has 20 bytes");
  if (declaration.size() > kDeclarationSize) throw std::invalid_argument("the declaration field has 512 bytes");
  Bytes frame = blank(FrameType::Initialization);
  frame[2] = hardware_version;
  // A string of all 20 bytes fills 3 to 22 with no terminating zero; a shorter one is ended by the
  // zeros from blank().
  std::copy(hardware_version_string.begin(), hardware_version_string.end(), frame.begin() + 3);
  // declared_length changes only the length written, not the bytes copied. A length of 300
  // (0x012C) is stored as 0x2C, 0x01.
  const uint16_t length = declared_length.value_or(static_cast<uint16_t>(declaration.size()));
  frame[23] = static_cast<uint8_t>(length);
  frame[24] = static_cast<uint8_t>(length >> 8);
  std::copy(declaration.begin(), declaration.end(), frame.begin() + 25);
  return frame;
}

Bytes switch_state(bool on) {
  Bytes frame = blank(FrameType::SwitchState);
  frame[2] = on ? 1 : 0;
  return frame;
}

Bytes startup_mode(uint8_t mode) {
  Bytes frame = blank(FrameType::SwitchStartupMode);
  frame[2] = mode;
  return frame;
}

Bytes reset() { return blank(FrameType::Reset); }
Bytes commission() { return blank(FrameType::Commission); }
// Takes any 16-bit number, named in FrameType or not; the rest of the frame stays zero.
Bytes frame_of_type(uint16_t type) { return blank(static_cast<FrameType>(type)); }

std::optional<Event> parse_event(std::span<const uint8_t> p) {
  // The exact size check comes first because the fixed offsets below are read without further
  // checks.
  if (p.size() != kFrameSize) return std::nullopt;
  Event e;
  e.type = static_cast<FrameType>(p[0] | p[1] << 8);
  switch (e.type) {
    case FrameType::BackendReady: return e;
    case FrameType::SwitchState: e.switch_on = p[2] != 0; return e;
    case FrameType::CommissionStatus:
      if (p[2] > 3) return std::nullopt;
      e.status = static_cast<CommissioningStatus>(p[2]);
      return e;
    case FrameType::FabricCountUpdate: e.fabric_count = p[2]; return e;
    case FrameType::PairingCodes: {
      // The QR text occupies bytes 2 to 257 and the manual code 258 to 284.
      auto qr = text_at(p, 2, kQrCodeSize);
      auto manual = text_at(p, 2 + kQrCodeSize, kManualCodeSize);
      if (!qr || !manual) return std::nullopt;
      e.qr_code = *qr;
      e.manual_code = *manual;
      return e;
    }
    default: return std::nullopt;
  }
}

std::string status_name(CommissioningStatus status) {
  switch (status) {
    case CommissioningStatus::NeverStarted: return "never-started";
    case CommissioningStatus::Started: return "started";
    case CommissioningStatus::Complete: return "complete";
    case CommissioningStatus::Failed: return "failed";
  }
  return "unknown";
}

std::string describe(const Event& e) {
  switch (e.type) {
    case FrameType::BackendReady: return "backend ready";
    case FrameType::SwitchState: return e.switch_on ? "switch on" : "switch off";
    case FrameType::CommissionStatus: return "commissioning " + status_name(e.status);
    case FrameType::FabricCountUpdate: return "fabrics " + std::to_string(e.fabric_count);
    case FrameType::PairingCodes:
      return "pairing qr=" + (e.qr_code.empty() ? std::string("(none)") : e.qr_code) +
             " manual=" + (e.manual_code.empty() ? std::string("(none)") : e.manual_code);
    default: return "frame " + std::to_string(static_cast<unsigned>(e.type));
  }
}

std::vector<Event> Client::start(uint8_t hardware_version, std::string_view hardware_version_string,
                                 std::span<const uint8_t> declaration, Millis timeout) {
  if (!link_.wait_ready(ChannelId::Matter, timeout)) {
    if (!link_.alive()) throw LinkError(link_.dead_reason());
    throw TimeoutError("the device did not open channel Matter within " + std::to_string(timeout.count()) + " ms");
  }
  send(initialization(hardware_version, hardware_version_string, declaration));
  std::vector<Event> events;
  // The deadline is set afresh after the channel wait, so with a timeout of 2000 ms the two waits
  // together can take about 4000 ms. Events that arrive before BackendReady use up this time
  // rather than extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    auto event = next(left.count() > 0 ? left : Millis(0));
    if (!event) {
      throw TimeoutError("the device's Matter side did not report BackendReady within " +
                         std::to_string(timeout.count()) + " ms");
    }
    events.push_back(*event);
    // BackendReady is thus the last event returned, after those that preceded it.
    if (event->type == FrameType::BackendReady) return events;
  }
}

void Client::send(const Bytes& frame) { link_.send(ChannelId::Matter, frame); }

std::optional<Event> Client::next(Millis timeout) {
  auto payload = link_.recv(ChannelId::Matter, timeout);
  // An empty result means only that no payload came; a payload that does not parse throws instead.
  if (!payload) return std::nullopt;
  auto event = parse_event(*payload);
  if (!event) throw LinkError("the device sent a Matter frame it never sends");
  return event;
}

}  // namespace mainproc::matter
