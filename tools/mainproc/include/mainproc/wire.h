// The serial link's wire formats, as the main processor sees them: channel
// ids, the 1024-byte frame with its CRC-16, the Meta channel's ChannelReady
// message and the Cli channel's one-byte header.
//
// This code is the main processor's own: it shares nothing with the
// co-processor firmware, so that the two implementations check each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mainproc {

using Bytes = std::vector<uint8_t>;

// Logical channels of the link; the value is the frame's first byte.
enum class ChannelId : uint8_t {
  Input = 0,
  WifiControl = 1,
  WifiData = 2,
  StatusLights = 3,
  Cli = 4,
  Ble = 5,
  CryptoBackup = 6,
  TlsCrypto = 7,
  Matter = 8,
  SlInfo = 9,
  Debug = 10,  // reserved: the firmware never opens it
  Meta = 11,   // the link's own announcements
};
inline constexpr unsigned kChannelCount = 12;

// The name the firmware uses in its log lines ("Wifi" for WifiControl).
const char* channel_name(ChannelId id);

// Where a channel's senders stand when senders take turns on the wire.
// Channels of lane Turn are served one after the other in turn; a channel of
// lane Ahead (the shell, Cli) goes ahead of the turn and leaves it where it
// stands, but never twice running while a channel of lane Turn waits.
enum class Lane : uint8_t { Turn, Ahead };
Lane channel_lane(ChannelId id);
// A channel given by the user: its number, its log name or its enumerator
// name, case-insensitive ("4", "cli", "Wifi", "WifiControl").
std::optional<ChannelId> parse_channel(std::string_view text);

// ---------------------------------------------------------------- frame --

inline constexpr size_t kFrameSize = 1024;
inline constexpr size_t kFrameHeaderSize = 3;      // channel id, data size (LE)
inline constexpr size_t kFrameMaxPayload = 1019;   // bytes of data in one frame
inline constexpr size_t kFrameCheckOffset = 1022;  // CRC-16, little-endian
static_assert(kFrameHeaderSize + kFrameMaxPayload + 2 == kFrameSize);
static_assert(kFrameCheckOffset == kFrameHeaderSize + kFrameMaxPayload);

using Frame = std::array<uint8_t, kFrameSize>;

// CRC-16 of the link: polynomial 0x0007, initial value 0, most significant
// bit first, no reflection, no final XOR. "123456789" gives 0xEF6F.
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

// A whole frame for `payload` on channel `channel` (a raw byte, so that fault
// tests can name invalid channels). Unused data bytes are zero. Throws
// std::invalid_argument for more than kFrameMaxPayload bytes.
Frame encode_frame(uint8_t channel, std::span<const uint8_t> payload);
inline Frame encode_frame(ChannelId channel, std::span<const uint8_t> payload) {
  return encode_frame(static_cast<uint8_t>(channel), payload);
}

// Header fields as stored, without any validation.
uint8_t frame_channel(const Frame& frame);
uint16_t frame_data_size(const Frame& frame);
uint16_t frame_stored_check(const Frame& frame);
// The CRC over the frame's first 3 + data_size bytes (data_size clamped to
// the frame, so that a damaged size never reads past it).
uint16_t frame_computed_check(const Frame& frame);
// Stores the check for the frame's current header and data.
void frame_seal(Frame& frame);

// Why a received frame is unusable; the receiver checks in this order.
enum class FrameError {
  None,
  BadSize,     // data_size of 1020 or more, whatever the check says
  BadCheck,    // stored check differs from the computed one
  BadChannel,  // channel id of 12 or more
};
FrameError validate_frame(const Frame& frame);
const char* frame_error_text(FrameError error);
// The meaningful data of a frame that validated.
std::span<const uint8_t> frame_payload(const Frame& frame);

// ----------------------------------------------------------------- meta --

inline constexpr uint8_t kMetaTypeChannelReady = 0;
inline constexpr size_t kMetaSize = 2;

struct MetaMessage {
  uint8_t type;
  uint8_t channel;
};
// The payload {ChannelReady, channel}.
Bytes meta_channel_ready(ChannelId channel);
// A Meta payload; nullopt unless it is exactly 2 bytes.
std::optional<MetaMessage> parse_meta(std::span<const uint8_t> payload);

// ------------------------------------------------------------------ cli --

// Header byte: bits 7-6 type, bits 5-0 length of the data that follows.
enum class CliMessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2, Invalid = 3 };
inline constexpr size_t kCliMaxData = 63;

// Throws std::invalid_argument for type Invalid, a length above 63, or a
// non-zero length on Spawn or Disconnect.
uint8_t cli_header(CliMessageType type, uint8_t length);

struct CliMessage {
  CliMessageType type;
  std::string data;  // Data only: the terminal bytes
};
// A Cli payload; nullopt when it is malformed: empty, type 3, a frame size
// other than length + 1, or Spawn/Disconnect with a length.
std::optional<CliMessage> parse_cli_message(std::span<const uint8_t> payload);

Bytes cli_spawn_message();
Bytes cli_disconnect_message();
// One Data message; throws std::invalid_argument for more than 63 bytes.
Bytes cli_data_message(std::string_view bytes);
// `bytes` as consecutive Data messages of at most 63 bytes each.
std::vector<Bytes> cli_data_messages(std::string_view bytes);

// ---------------------------------------------------------------- misc --

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
// "0B 02 00 ..." of at most `max` bytes, "..." appended when cut.
std::string hex_string(std::span<const uint8_t> bytes, size_t max = 32);
// Bytes as a double-quoted text for messages: printable ASCII as it is, the
// rest as \r, \n or \xNN; at most the last `max` bytes.
std::string quoted(std::string_view bytes, size_t max = 400);

}  // namespace mainproc
