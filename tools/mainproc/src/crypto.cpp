// The crypto channels' formats and the key store's record format.
#include "mainproc/crypto.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace mainproc {

namespace {

// Offsets in the fixed-size TLS packets. In a request the message starts at 8 and its length
// follows at 808, leaving the 800 bytes that tls_sign_request allows. Replies carry their data
// from 4, with the length at 804 for a certificate or 84 for a signature.
constexpr size_t kKeyIdOffset = 4;
constexpr size_t kMessageOffset = 8;
constexpr size_t kMessageLengthOffset = 808;
constexpr size_t kReplyDataOffset = 4;
constexpr size_t kCertificateLengthOffset = 804;
constexpr size_t kSignatureLengthOffset = 84;

// A key-store record is a 28-byte header followed by up to 996 bytes of data, 1024 together.
constexpr size_t kRecordHeaderSize = 28;
constexpr size_t kRecordDataMax = 996;
constexpr uint32_t kRecordMagic = 0x44524156;
// Erased flash reads as all ones, so this value where a record should start means that no more
// records follow.
constexpr uint32_t kErased = 0xFFFFFFFF;

// Fields are little-endian: 01 02 00 00 reads as 0x0201, or 513. The caller must have checked the
// size, as nothing is checked here. The top byte is widened first so that its shift cannot reach
// the sign bit of an int.
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t get16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The records' CRC-32 (IEEE 802.3), the main processor's own: mainproc is
// the other chip, written from the wire formats alone, and shares no code
// with the device it talks to (the firmware's crc32_calc_buffer, the board's
// sim::state_crc32), so that each side checks the other.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  // The running value goes in and out without the usual inversions, so calls can be chained over
  // separate pieces; key_store_crc applies the inversions at the start and the end.
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out is 1, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Pads to at least four digits, enough for key-store addresses; larger values such as record ids
// simply print longer.
std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v));
  return text;
}

// Separates the two reasons for getting nothing: a dead link throws, so an empty result tells the
// caller that the wait timed out.
std::optional<Bytes> await_packet(Link& link, ChannelId channel, Millis timeout) {
  auto payload = link.recv(channel, timeout);
  if (!payload && !link.alive()) throw LinkError(link.dead_reason());
  return payload;
}

// The number comes from the device and may be none of the listed commands; it then falls past the
// switch to the final return.
const char* backup_cmd_name(uint32_t cmd) {
  switch (static_cast<BackupCmd>(cmd)) {
    case BackupCmd::Read: return "Read";
    case BackupCmd::Write: return "Write";
    case BackupCmd::NwpInit: return "NwpInit";
    case BackupCmd::NwpDeinit: return "NwpDeinit";
    case BackupCmd::UserDataWipe: return "UserDataWipe";
    case BackupCmd::Ask: return "Ask";
    case BackupCmd::Nack: return "Nack";
    case BackupCmd::Error: return "Error";
  }
  return "an unknown command";
}

// Ask is the device's go-ahead for a request. Any other command is turned into an error naming
// both the answer and the request.
void expect_ask(const BackupPacket& reply, const std::string& what) {
  if (reply.cmd != static_cast<uint32_t>(BackupCmd::Ask)) {
    throw LinkError("the device answered " + std::string(backup_cmd_name(reply.cmd)) + " to " + what);
  }
}

}  // namespace

// ------------------------------------------------------------ TlsCrypto --

Bytes tls_certificate_request(uint16_t id, uint8_t key_id) {
  // The packet has the same fixed size as a signing request; its unused message and length fields
  // stay zero.
  Bytes b(kTlsRequestSize, 0);
  b[0] = static_cast<uint8_t>(TlsRequestType::GetCertificate);
  put16(b, 2, id);
  b[kKeyIdOffset] = key_id;
  return b;
}

// length_field overrides the length written into the packet without changing the bytes copied, so
// a caller can send a length that does not match the message. When absent, the true size is used.
Bytes tls_sign_request(uint16_t id, uint8_t key_id, std::span<const uint8_t> message,
                       std::optional<uint32_t> length_field) {
  if (message.size() > kTlsMessageMax) {
    throw std::invalid_argument("a message to sign is at most 800 bytes, not " + std::to_string(message.size()));
  }
  Bytes b(kTlsRequestSize, 0);
  b[0] = static_cast<uint8_t>(TlsRequestType::SignMessage);
  put16(b, 2, id);
  b[kKeyIdOffset] = key_id;
  std::copy(message.begin(), message.end(), b.begin() + kMessageOffset);
  put32(b, kMessageLengthOffset, length_field.value_or(static_cast<uint32_t>(message.size())));
  return b;
}

std::optional<TlsResponse> parse_tls_response(std::span<const uint8_t> p) {
  // The exact size is required, which makes the fixed offsets read below valid.
  if (p.size() != kTlsResponseSize || p[0] > 1 || p[1] > 2) return std::nullopt;
  TlsResponse r;
  r.type = p[0];
  r.status = p[1];
  r.id = get16(p, 2);
  // A failed request carries no usable data, so its length field is not looked at and data stays
  // empty.
  if (r.status != static_cast<uint8_t>(TlsStatus::Ok)) return r;
  const bool certificate = r.type == static_cast<uint8_t>(TlsRequestType::GetCertificate);
  const uint32_t length = get32(p, certificate ? kCertificateLengthOffset : kSignatureLengthOffset);
  // The length comes from the device and is held to the limit for its type before it sizes the
  // copy.
  if (length > (certificate ? kTlsCertificateMax : kTlsSignatureMax)) return std::nullopt;
  r.data.assign(p.begin() + kReplyDataOffset, p.begin() + kReplyDataOffset + length);
  return r;
}

// Takes the next packet on the channel as the answer and does not compare ids; tls_checked does
// that for callers who need it.
TlsResponse tls_exchange(Link& link, const Bytes& request, Millis timeout) {
  link.send(ChannelId::TlsCrypto, request);
  auto payload = await_packet(link, ChannelId::TlsCrypto, timeout);
  if (!payload) throw TimeoutError("no TlsCrypto reply within " + std::to_string(timeout.count()) + " ms");
  auto reply = parse_tls_response(*payload);
  if (!reply) throw LinkError("malformed TlsCrypto reply: " + hex_string(*payload));
  return *reply;
}

namespace {

// The ids count up through the whole process, starting at 0x101, and wrap to 0 after 0xFFFF.
// Certificate and signing requests share the one sequence.
uint16_t next_tls_id() {
  static uint16_t id = 0x100;
  return ++id;
}

// The id must be the one built into the request, and request[0] is its type; a reply has to match
// both before its status means anything. A refusal by the device is a TlsError with the status,
// distinct from the LinkError for a wrong reply.
Bytes tls_checked(Link& link, const Bytes& request, uint16_t id, const char* what, Millis timeout) {
  TlsResponse reply = tls_exchange(link, request, timeout);
  if (reply.id != id || reply.type != request[0]) {
    throw LinkError("TlsCrypto reply " + std::to_string(reply.id) + " does not answer request " + std::to_string(id));
  }
  if (reply.status != static_cast<uint8_t>(TlsStatus::Ok)) {
    throw TlsError(std::string("the device could not ") + what + " (status " + std::to_string(reply.status) + ")",
                   reply.status);
  }
  return reply.data;
}

}  // namespace

Bytes tls_get_certificate(Link& link, uint8_t key_id, Millis timeout) {
  const uint16_t id = next_tls_id();
  return tls_checked(link, tls_certificate_request(id, key_id), id, "read the certificate", timeout);
}

Bytes tls_sign(Link& link, uint8_t key_id, std::span<const uint8_t> message, Millis timeout) {
  const uint16_t id = next_tls_id();
  return tls_checked(link, tls_sign_request(id, key_id, message), id, "sign the message", timeout);
}

// Base64 by hand: three bytes become four characters of six bits each, with = in place of the
// characters that missing bytes would have filled. The single byte 4D gives n = 0x4D0000, then
// indexes 19 and 16, so "TQ==".
std::string pem(std::span<const uint8_t> der, const std::string& label) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(der[i]) << 16;
    if (i + 1 < der.size()) n |= static_cast<uint32_t>(der[i + 1]) << 8;
    if (i + 2 < der.size()) n |= der[i + 2];
    b64 += kAlphabet[n >> 18 & 63];
    b64 += kAlphabet[n >> 12 & 63];
    b64 += i + 1 < der.size() ? kAlphabet[n >> 6 & 63] : '=';
    b64 += i + 2 < der.size() ? kAlphabet[n & 63] : '=';
  }
  std::string out = "-----BEGIN " + label + "-----\n";
  // PEM text lines are 64 characters at most; the last one holds what remains.
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// --------------------------------------------------------- CryptoBackup --

Bytes backup_packet(uint32_t cmd, uint32_t address, std::span<const uint8_t> data, std::optional<uint32_t> data_size) {
  // The layout is command, address and data size, four bytes each, then the data area from offset
  // 12. Shorter data leaves the rest of that area zero.
  if (data.size() > kBackupDataSize) throw std::invalid_argument("a packet carries at most 512 bytes");
  Bytes b(kBackupPacketSize, 0);
  put32(b, 0, cmd);
  put32(b, 4, address);
  // As with the signing request, the size field can be set apart from the data actually copied.
  put32(b, 8, data_size.value_or(static_cast<uint32_t>(data.size())));
  std::copy(data.begin(), data.end(), b.begin() + 12);
  return b;
}

std::optional<BackupPacket> parse_backup_packet(std::span<const uint8_t> p) {
  if (p.size() != kBackupPacketSize) return std::nullopt;
  BackupPacket packet;
  packet.cmd = get32(p, 0);
  packet.address = get32(p, 4);
  packet.data_size = get32(p, 8);
  // Checked before the copy, which trusts this number. Only data_size bytes are kept; the rest of
  // the fixed data area is dropped.
  if (packet.data_size > kBackupDataSize) return std::nullopt;
  packet.data.assign(p.begin() + 12, p.begin() + 12 + packet.data_size);
  return packet;
}

// One request, one answer. The answer's command is not judged here, since only the caller knows
// which one it expects.
BackupPacket backup_exchange(Link& link, const Bytes& request, Millis timeout) {
  link.send(ChannelId::CryptoBackup, request);
  auto payload = await_packet(link, ChannelId::CryptoBackup, timeout);
  if (!payload) throw TimeoutError("no CryptoBackup reply within " + std::to_string(timeout.count()) + " ms");
  auto packet = parse_backup_packet(*payload);
  if (!packet) throw LinkError("malformed CryptoBackup packet: " + hex_string(*payload));
  return *packet;
}

Bytes backup_read(Link& link, Millis timeout) {
  // The device first accepts with Ask and then sends the whole store unprompted, so the loop below
  // only receives. The timeout applies to each packet.
  expect_ask(backup_exchange(link, backup_packet(BackupCmd::Read), timeout), "Read");
  Bytes image;
  image.reserve(kKeyStoreSize);
  for (size_t n = 0; n < kBackupPackets; ++n) {
    auto payload = await_packet(link, ChannelId::CryptoBackup, timeout);
    if (!payload) throw TimeoutError("the device sent " + std::to_string(n) + " of 40 key-store packets");
    auto packet = parse_backup_packet(*payload);
    if (!packet) throw LinkError("malformed CryptoBackup packet: " + hex_string(*payload));
    // Another command, such as Nack or Error, or a short packet ends the copy early. A partial
    // image is never returned, and the error says how many packets arrived before.
    if (packet->cmd != static_cast<uint32_t>(BackupCmd::Read) || packet->data_size != kBackupDataSize) {
      throw LinkError("the device ended the key-store copy after " + std::to_string(n) + " of 40 packets with " +
                      backup_cmd_name(packet->cmd));
    }
    // The packets are joined in order of arrival; their address fields are not consulted.
    image.insert(image.end(), packet->data.begin(), packet->data.end());
  }
  return image;
}

void backup_wipe(Link& link, Millis timeout) {
  expect_ask(backup_exchange(link, backup_packet(BackupCmd::UserDataWipe), timeout), "UserDataWipe");
}

void backup_write(Link& link, uint32_t address, std::span<const uint8_t> data, Millis timeout) {
  expect_ask(backup_exchange(link, backup_packet(BackupCmd::Write, address, data), timeout),
             "Write at " + hex32(address));
}

// ------------------------------------------------------------ key store --

uint32_t key_store_crc(std::span<const uint8_t> header24, std::span<const uint8_t> data) {
  // The CRC covers the header's first 24 bytes, which leaves out the CRC field itself at offset
  // 24, then the data.
  uint32_t crc = crc32_update(0xFFFFFFFFu, header24);
  crc = crc32_update(crc, data);
  static const uint8_t kZeros[kRecordDataMax] = {};
  // Data is counted as if padded with zeros to 996 bytes, so a 10-byte record adds 986 zeros that
  // the image does not store. The size test keeps the subtraction from wrapping.
  if (data.size() < kRecordDataMax) crc = crc32_update(crc, std::span(kZeros, kRecordDataMax - data.size()));
  return ~crc;
}

// Walks both partitions and returns their records in address order. Any damage throws rather than
// being skipped, because each record's size is what locates the next one.
std::vector<KeyStoreRecord> parse_key_store(std::span<const uint8_t> image) {
  if (image.size() != kKeyStoreSize) {
    throw std::runtime_error("a key-store image is " + std::to_string(kKeyStoreSize) + " bytes, not " +
                             std::to_string(image.size()));
  }
  constexpr struct { uint32_t first, last; } kPartitions[] = {{0x0000, 0x3FFF}, {0x4000, 0x4FFF}};
  std::vector<KeyStoreRecord> records;
  for (uint8_t partition = 0; partition < 2; ++partition) {
    const auto [first, last] = kPartitions[partition];
    // Made anew for each partition, so a type and id pair must be unique within its partition but
    // may appear in both.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (uint32_t a = first; a + kRecordHeaderSize < last;) {
      const uint32_t magic = get32(image, a);
      // Ends only this partition; the outer loop still reads the next one.
      if (magic == kErased) break;
      if (magic != kRecordMagic) throw std::runtime_error("no key-store record at " + hex32(a));
      KeyStoreRecord r;
      r.partition = partition;
      r.address = a;
      r.size = get16(image, a + 6);
      r.type = get32(image, a + 8);
      r.flags = get32(image, a + 12);
      r.id = get32(image, a + 16);
      r.crc = get32(image, a + 24);
      // Must come before the CRC check, which slices the image by this size. A record at 0x3F00
      // with 300 bytes of data would reach 0x4048, beyond the first partition's last address
      // 0x3FFF, and is refused.
      if (r.size > kRecordDataMax || a + kRecordHeaderSize + r.size > last) {
        throw std::runtime_error("the record at " + hex32(a) + " leaves its partition");
      }
      if (key_store_crc(image.subspan(a, 24), image.subspan(a + kRecordHeaderSize, r.size)) != r.crc) {
        throw std::runtime_error("the record at " + hex32(a) + " has a bad CRC");
      }
      if (!seen.insert({r.type, r.id}).second) {
        throw std::runtime_error("the record at " + hex32(a) + " repeats type " + std::to_string(r.type) + " id " +
                                 hex32(r.id));
      }
      records.push_back(r);
      // Records lie back to back with no alignment: one at 0 with 10 bytes of data puts the next
      // at 38.
      a += kRecordHeaderSize + r.size;
    }
  }
  return records;
}

namespace {

// Writes the image's chunks that hold anything but erased flash.
void write_image(Link& link, std::span<const uint8_t> image, Millis timeout) {
  for (size_t at = 0; at < kKeyStoreSize; at += kBackupDataSize) {
    auto chunk = image.subspan(at, kBackupDataSize);
    // Skipping these chunks is right only after a wipe, when the flash already reads as FF; both
    // callers wipe first.
    if (std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0xFF; })) continue;
    backup_write(link, static_cast<uint32_t>(at), chunk, timeout);
  }
}

}  // namespace

// Replaces the device's key store with the image, and tries to put the old content back if that
// fails partway. The result of parse_key_store is not needed: the call is there to throw on a bad
// image before the device is touched.
void backup_restore(Link& link, std::span<const uint8_t> image, Millis timeout) {
  parse_key_store(image);
  // The old store must be saved before the wipe. This stands outside the try block because a
  // failure here has changed nothing and needs no undoing.
  const Bytes kept = backup_read(link, timeout);
  try {
    backup_wipe(link, timeout);
    write_image(link, image, timeout);
    // Comparing the whole store also covers the erased chunks that write_image left out.
    if (backup_read(link, timeout) != Bytes(image.begin(), image.end())) {
      throw LinkError("the key store read back differs from the image");
    }
  } catch (const LinkError& error) {
    // With the link gone nothing can be put back, so the first error goes on unchanged.
    if (!link.alive()) throw;
    try {
      backup_wipe(link, timeout);
      write_image(link, kept, timeout);
    } catch (const LinkError& again) {
      // Both causes are reported, since the device may now hold neither the old store nor the new
      // one in full.
      throw LinkError(std::string(error.what()) + "; putting the earlier key store back failed too: " + again.what());
    }
    // Putting the old store back still ends in an error, so the caller cannot take the restore for
    // a success.
    throw LinkError(std::string(error.what()) + "; the earlier key store was put back");
  }
}

}  // namespace mainproc
