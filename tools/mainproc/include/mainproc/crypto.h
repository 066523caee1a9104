// The crypto channels as the main processor sees them: TlsCrypto (812-byte
// requests for a certificate or an ECDSA P-256 signature, 808-byte replies)
// and CryptoBackup (524-byte packets that copy the key store's 20 KiB region
// out, write it back and erase it), and the key store's record format, to
// check an image before it goes back to a device.
//
// Written from the wire and flash formats alone, like the rest of this
// library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mainproc/link.h"
#include "mainproc/wire.h"

namespace mainproc {

// ------------------------------------------------------------ TlsCrypto --

inline constexpr size_t kTlsRequestSize = 812;
inline constexpr size_t kTlsResponseSize = 808;
inline constexpr size_t kTlsMessageMax = 800;
inline constexpr size_t kTlsCertificateMax = 800;
inline constexpr size_t kTlsSignatureMax = 80;

enum class TlsRequestType : uint8_t { GetCertificate = 0, SignMessage = 1 };
enum class TlsKeyId : uint8_t { Intermediate = 0, Device = 1 };
enum class TlsStatus : uint8_t { Ok = 0, ErrorTimeout = 1, ErrorInternal = 2 };

// A GetCertificate request; `key_id` is a raw byte so that tests can ask
// for keys that do not exist.
Bytes tls_certificate_request(uint16_t id, uint8_t key_id);
// A SignMessage request for `message` (at most 800 bytes, else
// std::invalid_argument). `length_field` overrides the stored length (tests
// of lengths the message does not have).
Bytes tls_sign_request(uint16_t id, uint8_t key_id, std::span<const uint8_t> message,
                       std::optional<uint32_t> length_field = std::nullopt);

struct TlsResponse {
  uint8_t type = 0;
  uint8_t status = 0;
  uint16_t id = 0;
  // Status Ok: the certificate's DER or the signature's DER; else empty.
  Bytes data;
};
// A reply of exactly 808 bytes with a known type and status, whose length
// field (for status Ok) lies within its field; nullopt otherwise.
std::optional<TlsResponse> parse_tls_response(std::span<const uint8_t> payload);

// The request failed on the device (status other than Ok).
class TlsError : public LinkError {
 public:
  TlsError(const std::string& what, uint8_t status) : LinkError(what), status(status) {}
  uint8_t status;
};

// Sends `request` and returns the reply; LinkError for a malformed reply,
// TimeoutError when none comes in time.
TlsResponse tls_exchange(Link& link, const Bytes& request, Millis timeout);
// The certificate's DER, or TlsError.
Bytes tls_get_certificate(Link& link, uint8_t key_id, Millis timeout);
// The signature's DER over `message` (SHA-256, ECDSA P-256), or TlsError.
Bytes tls_sign(Link& link, uint8_t key_id, std::span<const uint8_t> message, Millis timeout);

// DER as a PEM block ("-----BEGIN <label>-----", base64 in lines of 64).
std::string pem(std::span<const uint8_t> der, const std::string& label = "CERTIFICATE");

// --------------------------------------------------------- CryptoBackup --

inline constexpr size_t kBackupPacketSize = 524;
inline constexpr size_t kBackupDataSize = 512;
inline constexpr size_t kKeyStoreSize = 0x5000;  // the region: Main 0x0000-0x3FFF, User 0x4000-0x4FFF
inline constexpr size_t kBackupPackets = kKeyStoreSize / kBackupDataSize;
// The whole common flash, the region and one spare sector after it: a state
// folder's nwp_common_flash.bin, and what keystore_image writes.
inline constexpr size_t kCommonFlashSize = 0x6000;

enum class BackupCmd : uint32_t {
  Read = 0,
  Write = 1,
  NwpInit = 2,
  NwpDeinit = 3,
  UserDataWipe = 4,
  Ask = 5,
  Nack = 6,
  Error = 0xFFFFFFFF,
};

// A packet of `cmd`; `data` (at most 512 bytes) goes in the data field,
// whose size field is its length unless `data_size` overrides it.
Bytes backup_packet(uint32_t cmd, uint32_t address = 0, std::span<const uint8_t> data = {},
                    std::optional<uint32_t> data_size = std::nullopt);
inline Bytes backup_packet(BackupCmd cmd, uint32_t address = 0, std::span<const uint8_t> data = {}) {
  return backup_packet(static_cast<uint32_t>(cmd), address, data);
}

struct BackupPacket {
  uint32_t cmd = 0;
  uint32_t address = 0;
  uint32_t data_size = 0;
  Bytes data;  // the first data_size bytes
};
// A packet of exactly 524 bytes with data_size at most 512; nullopt otherwise.
std::optional<BackupPacket> parse_backup_packet(std::span<const uint8_t> payload);

// Sends `request` and returns the next packet on the channel; LinkError for
// a malformed one, TimeoutError when none comes in time.
BackupPacket backup_exchange(Link& link, const Bytes& request, Millis timeout);
// The whole region: Read, its Ask and 40 data packets in order. LinkError
// when the device answers otherwise or stops early.
Bytes backup_read(Link& link, Millis timeout);
// Erases the region; LinkError unless the device answers Ask.
void backup_wipe(Link& link, Millis timeout);
// Writes `data` (1 to 512 bytes) at `address`; LinkError unless Ask.
void backup_write(Link& link, uint32_t address, std::span<const uint8_t> data, Millis timeout);

// ------------------------------------------------------------ key store --

struct KeyStoreRecord {
  uint8_t partition = 0;
  uint32_t address = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t id = 0;
  uint16_t size = 0;
  uint32_t crc = 0;  // as stored
};

// The records of a key-store image of 20 KiB, partition by partition; throws
// std::runtime_error naming the first fault: a size other than 20 KiB, a
// header that is neither a record nor erased flash, a record that leaves its
// partition, a CRC that does not match, a (type, id) twice in a partition.
std::vector<KeyStoreRecord> parse_key_store(std::span<const uint8_t> image);

// The key store's CRC-32 of a record: header bytes 0-23, then the data
// zero-extended to 996 bytes.
uint32_t key_store_crc(std::span<const uint8_t> header24, std::span<const uint8_t> data);

// Puts `image` back on the device: checks it first (parse_key_store), so a
// bad image changes nothing; then keeps the device's current region, erases
// it, writes the image's non-erased chunks and reads the region back. When a
// step fails after the erase, the kept region is written back before the
// error is thrown.
void backup_restore(Link& link, std::span<const uint8_t> image, Millis timeout);

}  // namespace mainproc
