// The link's wire formats: frame, CRC-16, Meta and Cli messages.
#include "mainproc/wire.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace mainproc {

namespace {

struct ChannelInfo {
  const char* log_name;
  const char* enumerator;
  Lane lane;
};

// Indexed by ChannelId, so the order of the rows is the numbering on the wire and must not change.
// Cli is the one channel in Lane::Ahead.
constexpr std::array<ChannelInfo, kChannelCount> kChannels = {{
    {"Input", "Input", Lane::Turn},
    {"Wifi", "WifiControl", Lane::Turn},
    {"WifiData", "WifiData", Lane::Turn},
    {"StatusLights", "StatusLights", Lane::Turn},
    {"Cli", "Cli", Lane::Ahead},
    {"Ble", "Ble", Lane::Turn},
    {"CryptoBackup", "CryptoBackup", Lane::Turn},
    {"TlsCrypto", "TlsCrypto", Lane::Turn},
    {"Matter", "Matter", Lane::Turn},
    {"SlInfo", "SlInfo", Lane::Turn},
    {"Debug", "Debug", Lane::Turn},
    {"Meta", "Meta", Lane::Turn},
}};

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a plain char
           // above 0x7F can have.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Low byte first, whatever the host's byte order: 1019 is 0x03FB and is stored as FB 03.
void put_le16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

const char* channel_name(ChannelId id) {
  auto index = static_cast<size_t>(id);
  return index < kChannelCount ? kChannels[index].log_name : "Unknown";
}

Lane channel_lane(ChannelId id) {
  auto index = static_cast<size_t>(id);
  // An id outside the table gets the ordinary lane, as channel_name gives it "Unknown", so both
  // accept an id that was not checked.
  return index < kChannelCount ? kChannels[index].lane : Lane::Turn;
}

// Takes a channel number or either of its names in any letter case: "1", "wifi" and "WifiControl"
// all give the same channel.
std::optional<ChannelId> parse_channel(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More than two digits are refused before the sum, so it cannot overflow; this also refuses
    // "007".
    if (text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value >= kChannelCount) return std::nullopt;
    return static_cast<ChannelId>(value);
  }
  for (size_t i = 0; i < kChannelCount; ++i) {
    if (equal_nocase(text, kChannels[i].log_name) || equal_nocase(text, kChannels[i].enumerator)) {
      return static_cast<ChannelId>(i);
    }
  }
  return std::nullopt;
}

// The byte-wise form of the polynomial x^16 + x^2 + x + 1: the top byte of the
// register, XORed with the input, folds back in as t ^ t<<1 ^ t<<2.
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t b : bytes) {
    // From a register of 0, the byte 0x01 gives t = 1 and a result of 1 ^ 2 ^ 4 = 7. Passing one
    // result in as the next crc continues the sum over a further span.
    unsigned t = b ^ (crc >> 8);
    crc = static_cast<uint16_t>((crc << 8) ^ t ^ (t << 1) ^ (t << 2));
  }
  return crc;
}

Frame encode_frame(uint8_t channel, std::span<const uint8_t> payload) {
  if (payload.size() > kFrameMaxPayload) {
    throw std::invalid_argument("a frame carries at most 1019 bytes, not " + std::to_string(payload.size()));
  }
  // Zero-filled, so the bytes after a short payload are always the same and do not carry leftover
  // memory.
  Frame frame{};
  frame[0] = channel;
  put_le16(&frame[1], static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHeaderSize);
  // Sealing comes last because the check covers the channel, the size and the data written above.
  frame_seal(frame);
  return frame;
}

uint8_t frame_channel(const Frame& frame) { return frame[0]; }
uint16_t frame_data_size(const Frame& frame) { return get_le16(&frame[1]); }
uint16_t frame_stored_check(const Frame& frame) { return get_le16(&frame[kFrameCheckOffset]); }

uint16_t frame_computed_check(const Frame& frame) {
  // Covers the header and the used data, not the padding. The size is clamped because this also
  // runs on received frames, where a damaged size of up to 65535 would otherwise read past the
  // array.
  size_t covered = kFrameHeaderSize + std::min<size_t>(frame_data_size(frame), kFrameMaxPayload);
  return crc16(std::span<const uint8_t>(frame.data(), covered));
}

void frame_seal(Frame& frame) { put_le16(&frame[kFrameCheckOffset], frame_computed_check(frame)); }

FrameError validate_frame(const Frame& frame) {
  // The size is tested first, since the check is computed over a clamped length and means little
  // for a size out of range. The channel comes last, so BadChannel is reported only for a frame
  // whose check matches.
  if (frame_data_size(frame) > kFrameMaxPayload) return FrameError::BadSize;
  if (frame_computed_check(frame) != frame_stored_check(frame)) return FrameError::BadCheck;
  if (frame_channel(frame) >= kChannelCount) return FrameError::BadChannel;
  return FrameError::None;
}

const char* frame_error_text(FrameError error) {
  switch (error) {
    case FrameError::None: return "valid";
    case FrameError::BadSize: return "data size above 1019";
    case FrameError::BadCheck: return "check mismatch";
    case FrameError::BadChannel: return "channel id above 11";
  }
  return "unknown frame error";
}

// Returns a view into the frame, not a copy, so the frame must outlive it. An oversized length is
// clamped to the payload area.
std::span<const uint8_t> frame_payload(const Frame& frame) {
  size_t size = std::min<size_t>(frame_data_size(frame), kFrameMaxPayload);
  return std::span<const uint8_t>(frame.data() + kFrameHeaderSize, size);
}

Bytes meta_channel_ready(ChannelId channel) { return {kMetaTypeChannelReady, static_cast<uint8_t>(channel)}; }

std::optional<MetaMessage> parse_meta(std::span<const uint8_t> payload) {
  if (payload.size() != kMetaSize) return std::nullopt;
  return MetaMessage{payload[0], payload[1]};
}

// Packs the type into the top two bits and the length into the low six, which is why 63 is the
// largest length. Only Data may have a length other than zero.
uint8_t cli_header(CliMessageType type, uint8_t length) {
  if (type == CliMessageType::Invalid) throw std::invalid_argument("Cli message type 3 does not exist");
  if (length > kCliMaxData) throw std::invalid_argument("a Cli message carries at most 63 bytes");
  if (type != CliMessageType::Data && length != 0) {
    throw std::invalid_argument("Spawn and Disconnect carry no data");
  }
  return static_cast<uint8_t>(static_cast<unsigned>(type) << 6 | length);
}

std::optional<CliMessage> parse_cli_message(std::span<const uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  auto type = static_cast<CliMessageType>(payload[0] >> 6);
  size_t length = payload[0] & 0x3F;
  // The length must match exactly: a header that says 5 needs a payload of 6 bytes, and both
  // missing and trailing bytes are refused.
  if (type == CliMessageType::Invalid || payload.size() != length + 1) return std::nullopt;
  if (type != CliMessageType::Data && length != 0) return std::nullopt;
  return CliMessage{type, std::string(payload.begin() + 1, payload.end())};
}

Bytes cli_spawn_message() { return {cli_header(CliMessageType::Spawn, 0)}; }
Bytes cli_disconnect_message() { return {cli_header(CliMessageType::Disconnect, 0)}; }

Bytes cli_data_message(std::string_view bytes) {
  // Checked before the size is narrowed to one byte below, where 256 would turn into 0 and pass
  // the test in cli_header.
  if (bytes.size() > kCliMaxData) throw std::invalid_argument("a Cli message carries at most 63 bytes");
  Bytes message;
  message.reserve(bytes.size() + 1);
  message.push_back(cli_header(CliMessageType::Data, static_cast<uint8_t>(bytes.size())));
  message.insert(message.end(), bytes.begin(), bytes.end());
  return message;
}

// Splits text of any length into full messages and a remainder: 150 bytes become 63, 63 and 24.
// Empty text gives no messages.
std::vector<Bytes> cli_data_messages(std::string_view bytes) {
  std::vector<Bytes> messages;
  for (size_t at = 0; at < bytes.size(); at += kCliMaxData) {
    messages.push_back(cli_data_message(bytes.substr(at, kCliMaxData)));
  }
  return messages;
}

// max counts bytes, not characters: three bytes 0A FF 01 with a max of 2 give "0A FF ...".
std::string hex_string(std::span<const uint8_t> bytes, size_t max) {
  std::string text;
  size_t shown = std::min(bytes.size(), max);
  for (size_t i = 0; i < shown; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i != 0) text += ' ';
    text += digits;
  }
  if (shown < bytes.size()) text += " ...";
  return text;
}

std::string quoted(std::string_view bytes, size_t max) {
  std::string text = "\"";
  if (bytes.size() > max) {
    text += "...";
    // Keeps the end of the text, not its start: "abcdef" with a max of 3 shows as "...def". The
    // limit applies before escaping, so the result can be longer than max.
    bytes = bytes.substr(bytes.size() - max);
  }
  for (unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "\"";
}

}  // namespace mainproc
