// The key store's services as the main processor sees them: certificates and
// signatures on channel TlsCrypto, the raw region on channel CryptoBackup,
// the `crypto` shell command, and mainproc's key-store commands for people.
// Signatures and certificates are checked with mbedTLS on this side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/crypto.h"
#include "mainproc/link.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_crt.h"
#include "mbedtls/x509_csr.h"
#include "test_text.h"

namespace e2e {
namespace {

using mainproc::BackupCmd;
using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::CliClient;
using mainproc::Link;

constexpr uint8_t kIntermediate = 0;
constexpr uint8_t kDevice = 1;

std::string hex(const Bytes& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// The firmware on a state folder with the link up, its TLS and backup
// channels open and a shell over the link.
class Device {
 public:
  explicit Device(const TempDir& state)
      : state_(state), link_(Link::spawn(link_options(dir_, {"--state", state.path()}))), cli_(*link_) {
    EXPECT_TRUE(link_->wait_ready(ChannelId::TlsCrypto, kWait));
    EXPECT_TRUE(link_->wait_ready(ChannelId::CryptoBackup, kWait));
    cli_.spawn(kWait);
    cli_.read_until(kPrompt, kWait);
  }
  Link& link() { return *link_; }
  BoardClient& board() {
    if (!board_) board_ = std::make_unique<BoardClient>(dir_.file("board"));
    return *board_;
  }
  // The key-store region as the state folder holds it.
  Bytes flash() const {
    Bytes all = file_bytes(state_.file("nwp_common_flash.bin"));
    all.resize(mainproc::kKeyStoreSize);
    return all;
  }
  // One shell command line; its output between the echo and the next prompt.
  std::string run(const std::string& line) { return shell_command(cli_, line); }
  mainproc::BackupPacket exchange(const Bytes& request) { return mainproc::backup_exchange(*link_, request, kWait); }
  bool halted() { return board().command("halted?").find("yes") != std::string::npos; }

 private:
  const TempDir& state_;
  TempDir dir_;
  std::unique_ptr<Link> link_;
  CliClient cli_;
  std::unique_ptr<BoardClient> board_;
};

// The data of record (type, id) of the Main partition of `image`.
Bytes record_data(const Bytes& image, uint32_t type, uint32_t id, uint8_t partition = 0) {
  for (const auto& r : mainproc::parse_key_store(image)) {
    if (r.partition == partition && r.type == type && r.id == id) {
      return Bytes(image.begin() + r.address + 28, image.begin() + r.address + 28 + r.size);
    }
  }
  ADD_FAILURE() << "no record " << type << ":" << id;
  return {};
}

uint32_t record_flags(const Bytes& image, uint32_t type, uint32_t id) {
  for (const auto& r : mainproc::parse_key_store(image)) {
    if (r.partition == 0 && r.type == type && r.id == id) return r.flags;
  }
  ADD_FAILURE() << "no record " << type << ":" << id;
  return 0;
}

// An X.509 certificate's subject public key as an uncompressed point;
// empty when it does not parse.
Bytes certificate_key(const Bytes& der, std::string* subject = nullptr) {
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  Bytes out;
  if (mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()) == 0 &&
      mbedtls_pk_get_type(&crt.pk) == MBEDTLS_PK_ECKEY) {
    out.resize(65);
    size_t length = 0;
    const mbedtls_ecp_keypair* key = mbedtls_pk_ec(crt.pk);
    mbedtls_ecp_point_write_binary(&key->grp, &key->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(), out.size());
    if (subject != nullptr) {
      char text[256];
      mbedtls_x509_dn_gets(text, sizeof text, &crt.subject);
      *subject = text;
    }
  }
  mbedtls_x509_crt_free(&crt);
  return out;
}

// The signature (DER) over SHA-256 of `message` verifies with the point.
bool verifies(const Bytes& public_key, const Bytes& message, const Bytes& signature) {
  mbedtls_ecdsa_context ecdsa;
  mbedtls_ecdsa_init(&ecdsa);
  uint8_t hash[32];
  bool ok = mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
            mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, public_key.data(), public_key.size()) == 0 &&
            mbedtls_sha256_ret(message.data(), message.size(), hash, 0) == 0 &&
            mbedtls_ecdsa_read_signature(&ecdsa, hash, sizeof hash, signature.data(), signature.size()) == 0;
  mbedtls_ecdsa_free(&ecdsa);
  return ok;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ------------------------------------------------------------ TlsCrypto --

TEST(TlsCrypto, ProvisionedCertificateAndSignaturesOfTheDeviceKey) {
  TempDir state;
  Device device(state);
  Link& link = device.link();

  const Bytes certificate = mainproc::tls_get_certificate(link, kDevice, kWait);
  const Bytes flash = device.flash();
  EXPECT_EQ(certificate, record_data(flash, 12, 17));
  // The device key is provisioned wrapped: signatures made with it verify
  // with its certificate's public key.
  EXPECT_EQ(record_flags(flash, 8, 17), 1u);
  const Bytes device_key = certificate_key(certificate);
  ASSERT_EQ(device_key.size(), 65u);
  std::string subject;
  EXPECT_EQ(certificate_key(mainproc::tls_get_certificate(link, kIntermediate, kWait), &subject).size(), 65u);
  EXPECT_NE(subject.find("Intermediate"), std::string::npos) << subject;

  const Bytes message = text_bytes("ClientHello and the rest of the handshake");
  const Bytes signature = mainproc::tls_sign(link, kDevice, message, kWait);
  EXPECT_TRUE(verifies(device_key, message, signature));
  EXPECT_FALSE(verifies(device_key, text_bytes("another message"), signature));
  const Bytes longest(800, 0x5A);
  EXPECT_TRUE(verifies(device_key, longest, mainproc::tls_sign(link, kDevice, longest, kWait)));

  // Only the low 16 bits of the length count: 0x10005 signs 5 bytes.
  auto reply = mainproc::tls_exchange(link, mainproc::tls_sign_request(7, kDevice, message, 0x10005), kWait);
  ASSERT_EQ(reply.status, 0);
  EXPECT_TRUE(verifies(device_key, Bytes(message.begin(), message.begin() + 5), reply.data));

  // Failures answer ErrorInternal with the request's type and id, and the
  // device goes on serving.
  struct Case {
    const char* what;
    Bytes request;
    uint16_t id;
  } cases[] = {
      {"no signing key 16", mainproc::tls_sign_request(0x1234, kIntermediate, message), 0x1234},
      {"no certificate 21", mainproc::tls_certificate_request(0x4321, 5), 0x4321},
      {"length past the message field", mainproc::tls_sign_request(99, kDevice, message, 801), 99},
      {"length 0xFFFF", mainproc::tls_sign_request(100, kDevice, message, 0xFFFF), 100},
  };
  for (const Case& c : cases) {
    link.send(ChannelId::TlsCrypto, c.request);
    auto payload = link.recv(ChannelId::TlsCrypto, kWait);
    ASSERT_TRUE(payload) << c.what;
    ASSERT_EQ(payload->size(), mainproc::kTlsResponseSize) << c.what;
    EXPECT_EQ((*payload)[0], c.request[0]) << c.what;
    EXPECT_EQ((*payload)[1], 2) << c.what;
    EXPECT_EQ((*payload)[2] | (*payload)[3] << 8, c.id) << c.what;
    // Nothing of an earlier reply (the certificates above) goes out again.
    EXPECT_EQ(std::count(payload->begin() + 4, payload->end(), 0), 804) << c.what;
  }
  EXPECT_TRUE(verifies(device_key, message, mainproc::tls_sign(link, kDevice, message, kWait)));

  // The key's bytes never reach the log.
  EXPECT_EQ(link.log().text().find(hex(record_data(flash, 8, 17))), std::string::npos);
  EXPECT_FALSE(device.halted());
}

// `crypto gen_csr` stores the private key wrapped; the TLS service signs
// with it through the engine, and the signature verifies with the public key
// and the CSR stored beside it.
TEST(TlsCrypto, SignsWithAKeyThatGenCsrStoredWrapped) {
  TempDir state;
  Device device(state);
  EXPECT_EQ(device.run("crypto wipe 0"), "Wipe NWP flash partition_main\r\nRET: 0\r\n");
  const std::string out = device.run("crypto gen_csr 0 11 1 CN=tls.example, O=Vexu");
  EXPECT_EQ(out,
            "Generated public key successfully\r\nGenerated CSR successfully\r\nGenerated private key "
            "successfully\r\nKey 0:8:11 write SUCCESS\r\nRET: 0\r\n");

  const Bytes flash = device.flash();
  const auto records = mainproc::parse_key_store(flash);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].type, 10u);
  EXPECT_EQ(records[1].type, 11u);
  EXPECT_EQ(records[2].type, 8u);
  EXPECT_EQ(records[2].flags & 1, 1u);
  const Bytes public_key = record_data(flash, 10, 17);
  const Bytes csr = record_data(flash, 11, 17);
  mbedtls_x509_csr parsed;
  mbedtls_x509_csr_init(&parsed);
  ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr.data(), csr.size()), 0);
  Bytes csr_key(65);
  size_t length = 0;
  mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(parsed.pk)->grp, &mbedtls_pk_ec(parsed.pk)->Q,
                                 MBEDTLS_ECP_PF_UNCOMPRESSED, &length, csr_key.data(), csr_key.size());
  mbedtls_x509_csr_free(&parsed);
  EXPECT_EQ(csr_key, public_key);

  const Bytes message = text_bytes("signed by a wrapped key");
  EXPECT_TRUE(verifies(public_key, message, mainproc::tls_sign(device.link(), kDevice, message, kWait)));
  // No certificate was stored for it.
  EXPECT_THROW(mainproc::tls_get_certificate(device.link(), kDevice, kWait), mainproc::TlsError);
}

// --------------------------------------------------------- CryptoBackup --

TEST(CryptoBackup, ReadWipeWriteBackRestartAndEveryKeyServesAgain) {
  TempDir state;
  Bytes saved;
  std::vector<mainproc::KeyStoreRecord> records;
  {
    Device device(state);
    EXPECT_EQ(device.run("crypto gen 1 4 3 1"),
              "Generated private key successfully\r\nKey 1:4:3 write SUCCESS\r\nRET: 0\r\n");
    saved = mainproc::backup_read(device.link(), kWait);
    EXPECT_EQ(saved, device.flash());
    records = mainproc::parse_key_store(saved);
    EXPECT_GE(records.size(), 21u);

    mainproc::backup_wipe(device.link(), kWait);
    EXPECT_EQ(device.flash(), Bytes(mainproc::kKeyStoreSize, 0xFF));
    EXPECT_EQ(device.run("crypto list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    EXPECT_EQ(device.run("crypto list 1"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    // An erased region reads as 40 packets of erased flash.
    EXPECT_EQ(mainproc::backup_read(device.link(), kWait), Bytes(mainproc::kKeyStoreSize, 0xFF));
    EXPECT_THROW(mainproc::tls_get_certificate(device.link(), kDevice, kWait), mainproc::TlsError);

    for (size_t at = 0; at < saved.size(); at += mainproc::kBackupDataSize) {
      mainproc::backup_write(device.link(), static_cast<uint32_t>(at),
                             std::span<const uint8_t>(saved).subspan(at, mainproc::kBackupDataSize), kWait);
    }
    EXPECT_EQ(device.flash(), saved);
    // The region's bytes travel on the link, never into the log.
    const std::string log = device.link().log().text();
    EXPECT_EQ(log.find(hex(record_data(saved, 8, 17))), std::string::npos);
    EXPECT_EQ(log.find(hex(record_data(saved, 4, 3, 1))), std::string::npos);
  }
  Device device(state);
  for (const auto& r : records) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "Key %u:%u:%X read SUCCESS\r\nRET: 0\r\n", r.partition, r.type, r.id);
    char line[64];
    std::snprintf(line, sizeof line, "crypto read %u %u %x", r.partition, r.type, r.id);
    const std::string out = device.run(line);
    EXPECT_NE(out.find(expected), std::string::npos) << line << "\n" << out;
  }
  const Bytes message = text_bytes("after the restore");
  const Bytes signature = mainproc::tls_sign(device.link(), kDevice, message, kWait);
  EXPECT_TRUE(verifies(certificate_key(record_data(saved, 12, 17)), message, signature));
}

TEST(CryptoBackup, CommandsInArrivalOrderAndRefusedPacketsChangeNothing) {
  TempDir state;
  Device device(state);
  Link& link = device.link();
  const Bytes before = device.flash();

  // A Read followed at once by NwpInit, NwpDeinit and an unknown command:
  // answered in that order, the Read's 40 packets first.
  link.send(ChannelId::CryptoBackup, mainproc::backup_packet(BackupCmd::Read));
  link.send(ChannelId::CryptoBackup, mainproc::backup_packet(BackupCmd::NwpInit));
  link.send(ChannelId::CryptoBackup, mainproc::backup_packet(BackupCmd::NwpDeinit));
  link.send(ChannelId::CryptoBackup, mainproc::backup_packet(9));
  std::vector<uint32_t> order;
  Bytes image;
  for (int n = 0; n < 44; ++n) {
    auto payload = link.recv(ChannelId::CryptoBackup, kWait);
    ASSERT_TRUE(payload) << "after " << n << " packets";
    auto packet = mainproc::parse_backup_packet(*payload);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->address, 0u);
    order.push_back(packet->cmd);
    if (packet->cmd == 0) image.insert(image.end(), packet->data.begin(), packet->data.end());
  }
  std::vector<uint32_t> expected_order = {5};
  expected_order.insert(expected_order.end(), 40, 0);
  expected_order.insert(expected_order.end(), {5, 5, 0xFFFFFFFF});
  EXPECT_EQ(order, expected_order);
  EXPECT_EQ(image, before);

  const Bytes chunk(512, 0xA5);
  struct Case {
    const char* what;
    Bytes request;
    uint32_t reply;
  } cases[] = {
      {"a write past the region's end", mainproc::backup_packet(1, 0x4F00, chunk), 6},
      {"a write outside the region", mainproc::backup_packet(1, 0x5000, Bytes(16, 0)), 6},
      {"an address that wraps around", mainproc::backup_packet(1, 0xFFFFFFF0, Bytes(32, 0)), 6},
      {"data_size above 512", mainproc::backup_packet(1, 0, chunk, 513), 6},
      {"data_size 0", mainproc::backup_packet(1, 0, {}, 0), 6},
      {"a short packet", Bytes(100, 0), 6},
      {"an empty frame", Bytes(), 6},
      {"a long packet", Bytes(600, 1), 6},
      {"command 7", mainproc::backup_packet(7), 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device.exchange(c.request).cmd, c.reply) << c.what;
  }
  EXPECT_EQ(device.flash(), before);
  EXPECT_FALSE(device.halted());

  // The last chunk of the region is writable.
  auto reply = device.exchange(mainproc::backup_packet(1, 0x4E00, Bytes(512, 0x00)));
  EXPECT_EQ(reply.cmd, 5u);
  EXPECT_EQ(reply.data_size, 0u);
  EXPECT_EQ(device.flash()[0x4FFF], 0x00);

  // Flash failures are answered with Nack; a Read that fails stops with one.
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_write_common_flash 0x21"), "ok");
  EXPECT_EQ(device.exchange(mainproc::backup_packet(BackupCmd::UserDataWipe)).cmd, 6u);
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_read_common_flash 0x21"), "ok");
  EXPECT_EQ(device.exchange(mainproc::backup_packet(BackupCmd::Read)).cmd, 5u);
  auto end = link.recv(ChannelId::CryptoBackup, kWait);
  ASSERT_TRUE(end);
  EXPECT_EQ(mainproc::parse_backup_packet(*end)->cmd, 6u);
  EXPECT_EQ(mainproc::backup_read(link, kWait).size(), mainproc::kKeyStoreSize);
}

// A key-store image that does not check out is refused before anything on
// the device changes.
TEST(CryptoBackup, RestoreChecksTheImageFirst) {
  TempDir state;
  Device device(state);
  const Bytes before = device.flash();
  Bytes bad_crc = before;
  bad_crc[28 + 5] ^= 1;  // a data byte of the first record
  Bytes foreign = before;
  foreign[0x4000] = 0x00;  // a header in the User partition that is not one
  Bytes too_long = before;
  too_long[7] = 0x04;  // the first record's size, above 996
  Bytes twice(mainproc::kKeyStoreSize, 0xFF);
  const auto first = mainproc::parse_key_store(before).front();
  std::copy(before.begin(), before.begin() + 28 + first.size, twice.begin());
  std::copy(before.begin(), before.begin() + 28 + first.size, twice.begin() + 28 + first.size);
  struct Case {
    const char* what;
    Bytes image;
    const char* fault;
  } cases[] = {
      {"a bad CRC", bad_crc, "bad CRC"},
      {"a foreign header", foreign, "no key-store record at 0x4000"},
      {"a record past its partition", too_long, "leaves its partition"},
      {"a record twice", twice, "repeats type"},
      {"a short image", Bytes(before.begin(), before.begin() + 0x4000), "not 16384"},
  };
  for (const Case& c : cases) {
    try {
      mainproc::backup_restore(device.link(), c.image, kWait);
      ADD_FAILURE() << c.what << " was restored";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << c.what << ": " << error.what();
    }
    EXPECT_EQ(device.flash(), before) << c.what;
  }
  // A good image replaces the store.
  Bytes other(mainproc::kKeyStoreSize, 0xFF);
  std::copy(before.begin(), before.begin() + 28 + first.size, other.begin() + 0x4000);
  mainproc::backup_restore(device.link(), other, kWait);
  EXPECT_EQ(device.flash(), other);
}

// ------------------------------------------------------ crypto command --

std::string usage_error(const std::string& cmd, const std::string& arg, const std::string& usage) {
  return cmd + ": illegal option -- " + arg + "\r\nusage: " + cmd + " " + usage + "RET: 1\r\n";
}

const std::string kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";
const std::string kWriteUsage = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";

TEST(CryptoCommand, SubcommandsAndTheirTexts) {
  TempDir state;
  Device device(state);
  const std::string usage =
      "Usage:\r\ncrypto <cmd> <args>\r\nCmd list:\r\n\tcrypto wipe <partition> Clear crypto storage.\r\n\tcrypto dump "
      "Dump crypto storage.\r\n\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n\tcrypto "
      "write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP flash\r\n\tcrypto "
      "gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n\tcrypto gen_csr "
      "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n\tcrypto list "
      "<partition> List keys from NWP flash\r\n\t\t<partition> 0-partition_main, 1-partition_user.\r\n";
  const std::string key16 = "00112233445566778899aabbccddeeff";
  const std::string masked16 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "** ";
    return s;
  }();
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"crypto", usage},
      {"crypto nothing", usage},
      {"crypto read 2 0 1", usage_error("crypto read", "2 0 1", kPartitionUsage)},
      {"crypto read", usage_error("crypto read", "", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n")},
      {"crypto read 1 x",
       usage_error("crypto read", "1 x", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n")},
      {"crypto wipe", usage_error("crypto wipe", "", kPartitionUsage)},
      {"crypto wipe 5", usage_error("crypto wipe", "5", kPartitionUsage)},
      {"crypto list", usage_error("crypto list", "", "<partition> List keys from NWP flash.\r\n")},
      {"crypto list x", usage_error("crypto list", "x", kPartitionUsage)},
      {"crypto gen", usage_error("crypto gen", "",
                                 "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n")},
      {"crypto gen_csr",
       usage_error("crypto gen", "",
                   "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n")},
      {"crypto gen_csr 9", usage_error("crypto gen", "9", kPartitionUsage)},
      {"crypto write", usage_error("crypto write", "", kWriteUsage)},
      {"crypto write 1 0 2 0 997 00", usage_error("crypto write", "1 0 2 0 997 00", "<size> of range\r\n")},
      {"crypto write 1 0 2 0 16 0011", usage_error("crypto write", "1 0 2 0 16 0011", kWriteUsage)},
      {"crypto write 1 0 2 zz 16 " + key16, usage_error("crypto write", "1 0 2 zz 16 " + key16, kWriteUsage)},
      {"crypto list 1", "\t<part>\t<type>\t<id>\r\nRET: 0\r\n"},
      {"crypto write 1 0 1 0 16 " + key16, "Key 1:0:1 write SUCCESS\r\nRET: 0\r\n"},
      {"crypto write 1 0 1 0 16 " + key16, "Key 1:0:1 write ERROR: Duplicate key\r\nRET: 1\r\n"},
      {"crypto write 1 0 2 0 0 ", "Key 1:0:2 write ERROR: Fail\r\nRET: 1\r\n"},
      // Wrapping would make it longer than a record holds: refused, not a crash.
      {"crypto write 1 0 3 1 996 " + std::string(1992, 'a'), "Key 1:0:3 write ERROR: Fail\r\nRET: 1\r\n"},
      {"crypto read 1 0 1",
       "partition: 1\r\nmagic_number: 0x44524156\r\nkey_reserved: 0xFFFF\r\nkey_size: 16\r\nkey_type: 0\r\n"
       "key_type_name: VexuHalCryptoKeyTypeAes128\r\nkey_flags: 0x00000000\r\nkey_id: 0x00000001\r\n"
       "key_reserved1: 0xFFFFFFFF\r\nkey_crc32: 0x@CRC@\r\nkey_data:\r\n00000000: " +
           masked16 + "\r\nKey 1:0:1 read SUCCESS\r\nRET: 0\r\n"},
      {"crypto read 1 0 9", "Key 1:0:0 read ERROR: Key not found\r\nRET: 1\r\n"},
      {"crypto gen 1 9 5 0", "Error: Unsupported key type: 9\r\nRET: 1\r\n"},
      {"crypto gen 1 2 5 0", "Generated private key successfully\r\nKey 1:2:5 write SUCCESS\r\nRET: 0\r\n"},
      {"crypto gen 1 7 6 1",
       "Generated public key successfully\r\nGenerated private key successfully\r\nKey 1:7:6 write SUCCESS\r\nRET: "
       "0\r\n"},
      {"crypto gen_csr 1 7 0",
       "Warning: Subject name is required for CSR generation\r\nUsing default subject name: CN=Default Subject, "
       "O=Default Org, C=Default Country\r\nGenerated public key successfully\r\nGenerated CSR successfully\r\n"
       "Generated private key successfully\r\nKey 1:8:7 write SUCCESS\r\nRET: 0\r\n"},
      {"crypto list 1",
       "\t<part>\t<type>\t<id>\r\nkey:\t1\t0\t0x00000001\r\nkey:\t1\t2\t0x00000005\r\nkey:\t1\t9\t0x00000006\r\n"
       "key:\t1\t7\t0x00000006\r\nkey:\t1\t10\t0x00000007\r\nkey:\t1\t11\t0x00000007\r\nkey:\t1\t8\t0x00000007\r\n"
       "RET: 0\r\n"},
      {"crypto wipe 1", "Wipe NWP flash partition_user\r\nRET: 0\r\n"},
      {"crypto list 1", "\t<part>\t<type>\t<id>\r\nRET: 0\r\n"},
  };
  for (Case& c : cases) {
    if (c.line == "crypto read 1 0 1") {
      // The CRC of the record as written, computed here from its fields.
      Bytes header = {0x56, 0x41, 0x52, 0x44, 0xFF, 0xFF, 16, 0, 0,    0,    0,    0,
                      0,    0,    0,    0,    1,    0,    0,  0, 0xFF, 0xFF, 0xFF, 0xFF};
      Bytes data = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08X", mainproc::key_store_crc(header, data));
      c.out.replace(c.out.find("@CRC@"), 5, crc);
    }
    EXPECT_EQ(device.run(c.line), c.out) << c.line;
  }

  // A plain private key is masked wherever it would show; a wrapped one is
  // shown as the engine's wrapped bytes.
  device.run("crypto gen 0 8 9 0");
  const std::string plain = device.run("crypto read 0 8 9");
  EXPECT_NE(plain.find("key_data:\r\n00000000: ** ** "), std::string::npos) << plain;
  device.run("crypto gen 1 8 8 1");
  const std::string wrapped = device.run("crypto read 1 8 8");
  EXPECT_NE(wrapped.find("key_flags: 0x00000001\r\n"), std::string::npos) << wrapped;
  EXPECT_EQ(wrapped.find("**"), std::string::npos) << wrapped;
  const Bytes plain_key = record_data(device.flash(), 8, 9);
  std::string spaced;
  for (uint8_t b : plain_key) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x ", b);
    spaced += digits;
  }
  const std::string dump = device.run("crypto dump");
  const auto dump_lines = sim_test::split_lines(dump);
  ASSERT_EQ(dump_lines.size(), 20u * 33u + 1u) << dump.substr(0, 400);
  EXPECT_EQ(dump_lines[0], "Read data from NWP flash address:: 0x00000000");
  EXPECT_EQ(dump_lines[33], "Read data from NWP flash address:: 0x00000400");
  EXPECT_EQ(dump_lines[1].substr(0, 10 + 12), "00000000: 56 41 52 44 ");
  EXPECT_EQ(dump_lines.back(), "RET: 0");
  EXPECT_EQ(dump.find(spaced.substr(0, 3 * 12)), std::string::npos);
  EXPECT_NE(dump.find("** ** ** **"), std::string::npos);

  // An iteration that fails ends with one "RET: 1".
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_read_common_flash 0x21"), "ok");
  EXPECT_EQ(device.run("crypto list 0"), "\t<part>\t<type>\t<id>\r\nKey 0:0:0 read ERROR: Fail\r\nRET: 1\r\n");
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_read_common_flash 0x21"), "ok");
  EXPECT_EQ(device.run("crypto dump"), "Error: Failed to read from NWP flash:: 0x00000021\r\nRET: 1\r\n");
  // A read that fails part-way: the blocks read before it are shown whole,
  // secrets masked.
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_read_common_flash 0x21 1 8"), "ok");
  const std::string part = device.run("crypto dump");
  const auto part_lines = sim_test::split_lines(part);
  ASSERT_GE(part_lines.size(), 33u + 2u) << part.substr(0, 400);
  EXPECT_EQ((part_lines.size() - 2) % 33, 0u);
  EXPECT_LT(part_lines.size(), dump_lines.size());
  EXPECT_TRUE(std::equal(part_lines.begin(), part_lines.end() - 2, dump_lines.begin()));
  EXPECT_EQ(part.substr(part.size() - 59), "Error: Failed to read from NWP flash:: 0x00000021\r\nRET: 1\r\n");
  EXPECT_EQ(device.board().command("nwp fail sl_si91x_command_to_write_common_flash 0x21"), "ok");
  EXPECT_EQ(device.run("crypto wipe 1"), "Error: Failed to wipe NWP flash partition_user: 0x00000021\r\nRET: 1\r\n");
}

// The records of `image` as "partition:type:id" words.
std::string listing(const Bytes& image) {
  std::string out;
  for (const auto& r : mainproc::parse_key_store(image)) {
    out += std::to_string(r.partition) + ":" + std::to_string(r.type) + ":" + std::to_string(r.id) + " ";
  }
  return out;
}

// A generation that fails at any of its records (the partition full at the
// public key, the CSR or the private key, a subject without an encoding, the
// engine refusing to wrap) leaves the partition as it was, says only what
// failed (no record is told generated that was not stored), and the same
// command fails the same way again rather than at a record left behind.
TEST(CryptoCommand, AFailedGenerationLeavesTheStoreAsItWas) {
  TempDir state;
  Device device(state);
  // Partition 1 filled from 0x4000 to leave `room` bytes for records.
  const auto fill = [&](uint32_t room) {
    EXPECT_EQ(device.run("crypto wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
    for (uint32_t id = 1; id <= 3; ++id) {
      device.run("crypto write 1 0 " + std::to_string(id) + " 0 996 " + std::string(1992, '5'));
    }
    const uint32_t size = 995 - room;  // 3 x 1024 bytes stored, 1023 left before the last address
    device.run("crypto write 1 0 4 0 " + std::to_string(size) + " " + std::string(2 * size, '5'));
  };
  // The CSR's size for the subject used below.
  device.run("crypto wipe 1");
  device.run("crypto gen_csr 1 1 0 CN=test");
  uint32_t csr = 0;
  for (const auto& r : mainproc::parse_key_store(device.flash())) {
    if (r.partition == 1 && r.type == 11) csr = 28u + r.size;
  }
  ASSERT_GT(csr, 28u);
  constexpr uint32_t kPub = 28 + 65, kPriv = 28 + 32;
  const std::string pub_error = "Error: Failed to generate public key\r\n";
  const std::string priv_error = "Error: Failed to generate private key\r\n";
  struct Case {
    const char* name;
    uint32_t room;  // 0: an empty partition
    const char* fault;
    std::string line;
    std::string out;
  } cases[] = {
      {"gen: no room for the public key", kPub - 1, nullptr, "crypto gen 1 8 30 1",
       pub_error + "Key 1:8:30 write ERROR: Storage full\r\nRET: 1\r\n"},
      {"gen: no room for the private key", kPub + kPriv - 8, nullptr, "crypto gen 1 8 30 1",
       priv_error + "Key 1:8:30 write ERROR: Storage full\r\nRET: 1\r\n"},
      {"gen: the private key not wrapped", 0, "nwp fail sl_si91x_wrap 0x21", "crypto gen 1 7 30 1",
       priv_error + "Key 1:7:30 write ERROR: Fail\r\nRET: 1\r\n"},
      {"gen_csr: no room for the CSR", kPub + csr - 8, nullptr, "crypto gen_csr 1 30 0 CN=test",
       "Error: Failed to generate CSR\r\nKey 1:8:30 write ERROR: Storage full\r\nRET: 1\r\n"},
      {"gen_csr: no room for the private key", kPub + csr + kPriv - 8, nullptr, "crypto gen_csr 1 30 0 CN=test",
       priv_error + "Key 1:8:30 write ERROR: Storage full\r\nRET: 1\r\n"},
      {"gen_csr: the private key not wrapped", 0, "nwp fail sl_si91x_wrap 0x21", "crypto gen_csr 1 30 0 CN=test",
       priv_error + "Key 1:8:30 write ERROR: Fail\r\nRET: 1\r\n"},
      {"gen_csr: an attribute without a value", 0, nullptr, "crypto gen_csr 1 30 0 CN=teit, O=, 0u",
       "Error: Failed to generate CSR\r\nKey 1:8:30 write ERROR: Fail\r\nRET: 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.room == 0) {
      device.run("crypto wipe 1");
    } else {
      fill(c.room);
    }
    const Bytes before = device.flash();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (c.fault != nullptr) {
        EXPECT_EQ(device.board().command(c.fault), "ok");
      }
      EXPECT_EQ(device.run(c.line), c.out) << "attempt " << attempt;
      const Bytes after = device.flash();
      EXPECT_EQ(listing(after), listing(before)) << "attempt " << attempt;
      EXPECT_TRUE(after == before) << "attempt " << attempt;
    }
  }
}

// ------------------------------------------------------ mainproc tool --

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

ToolRun mainproc_tool(const std::vector<std::string>& args) {
  TempDir dir;
  std::string command = std::string(E2E_MAINPROC);
  for (const auto& a : args) command += " '" + a + "'";
  command += " >" + dir.file("out") + " 2>" + dir.file("err");
  ToolRun run;
  const int status = std::system(command.c_str());
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes out = file_bytes(dir.file("out"));
  const Bytes err = file_bytes(dir.file("err"));
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

// The tool with `words` on the device of the state folder `state`. The
// tool's own 3 s reply limit is for people; a busy test host may start the
// device slower than that. The log is not paced, as in the other end-to-end
// tests: at the chip's log rate these start-ups take far longer, and on a
// starved host the link's 900 ms receive watchdog then stopped the device now
// and then.
ToolRun mainproc_on(const TempDir& state, std::vector<std::string> words) {
  words.insert(words.end(), {"--timeout", "60000", "--", "--state", state.path(), "--log-rate", "unlimited"});
  return mainproc_tool(words);
}

TEST(MainprocKeyStore, CertificateSignatureBackupWipeAndRestoreForPeople) {
  TempDir state;
  TempDir files;
  auto with = [&](std::vector<std::string> words) { return mainproc_on(state, std::move(words)); };

  ToolRun cert = with({"cert"});
  ASSERT_EQ(cert.code, 0) << cert.err;
  ASSERT_EQ(cert.out.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << cert.out;
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  EXPECT_EQ(mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(cert.out.c_str()), cert.out.size() + 1),
            0);
  const Bytes der(crt.raw.p, crt.raw.p + crt.raw.len);
  mbedtls_x509_crt_free(&crt);
  const Bytes device_key = certificate_key(der);

  write_file(files.file("message"), text_bytes("a file to sign"));
  ToolRun sign = with({"sign", files.file("message")});
  ASSERT_EQ(sign.code, 0) << sign.err;
  ASSERT_EQ(sign.out.back(), '\n');
  Bytes signature;
  for (size_t i = 0; i + 1 < sign.out.size(); i += 2) {
    signature.push_back(static_cast<uint8_t>(std::stoi(sign.out.substr(i, 2), nullptr, 16)));
  }
  EXPECT_TRUE(verifies(device_key, text_bytes("a file to sign"), signature));

  ToolRun backup = with({"backup", files.file("store.bin")});
  ASSERT_EQ(backup.code, 0) << backup.err;
  const Bytes saved = file_bytes(files.file("store.bin"));
  EXPECT_EQ(saved.size(), mainproc::kKeyStoreSize);
  struct stat info {};
  ASSERT_EQ(::stat(files.file("store.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(with({"wipe"}).code, 0);
  ToolRun gone = with({"cert"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "mainproc: the device could not read the certificate (status 2)\n");

  // A malformed file: one line, a failure status, and the (empty) store as
  // it was.
  Bytes bad = saved;
  bad[40] ^= 0xFF;
  write_file(files.file("bad.bin"), bad);
  ToolRun refused = with({"restore", files.file("bad.bin")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "mainproc: " + files.file("bad.bin") + " is not a key store: the record at 0x0000 has a bad CRC\n");
  Bytes flash = file_bytes(state.file("nwp_common_flash.bin"));
  flash.resize(mainproc::kKeyStoreSize);
  EXPECT_EQ(flash, Bytes(mainproc::kKeyStoreSize, 0xFF));

  ToolRun restore = with({"restore", files.file("store.bin")});
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(with({"cert"}).out, cert.out);

  const ToolRun missing = mainproc_tool({"restore", files.file("none.bin")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.find("mainproc: cannot open "), 0u) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
  write_file(files.file("long"), Bytes(801, 1));
  const ToolRun too_long = mainproc_tool({"sign", files.file("long")});
  EXPECT_EQ(too_long.code, 1);
  EXPECT_EQ(too_long.err, "mainproc: " + files.file("long") + " is longer than the 800 bytes the device signs\n");
}

// What `backup` writes: a regular file, through a symbolic link its target,
// a new one the owner's only, an existing one with its mode; anything else
// named FILE is refused with FILE's name and left as it was. `restore` takes
// keystore_image's whole common flash as well as a backup.
TEST(MainprocKeyStore, BackupWritesRegularFilesOnlyAndRestoreTakesAWholeFlashImage) {
  TempDir state;
  TempDir files;
  auto with = [&](std::vector<std::string> words) { return mainproc_on(state, std::move(words)); };
  auto mode_of = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0u;
  };
  auto listing = [&] {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
      names += entry.path().filename().string() + " ";
    }
    return names;
  };

  // No device here: a tool that replaced what FILE names would replace the
  // device for every user of the machine (a FIFO takes its place).
  ASSERT_EQ(::mkdir(files.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(files.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", files.file("to-fifo").c_str()), 0);
  struct Refused {
    std::string path;
    const char* reason;
  };
  const Refused refused[] = {
      {files.file("folder"), "Is a directory"},
      {files.file("fifo"), "not a regular file"},
      {files.file("to-fifo"), "not a regular file"},
      {files.file("no-folder/store.bin"), "No such file or directory"},
  };
  const std::string before = listing();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    const mode_t mode = mode_of(r.path);
    const ToolRun run = with({"backup", r.path});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "mainproc: cannot write " + r.path + ": " + r.reason + "\n");
    EXPECT_EQ(mode_of(r.path), mode);
    EXPECT_EQ(listing(), before);
  }

  ASSERT_EQ(::symlink("store.bin", files.file("link").c_str()), 0);
  ToolRun backup = with({"backup", files.file("link")});
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_TRUE(S_ISLNK(mode_of(files.file("link"))));
  EXPECT_EQ(mode_of(files.file("store.bin")), S_IFREG | 0600);
  const Bytes saved = file_bytes(files.file("store.bin"));
  EXPECT_EQ(saved.size(), mainproc::kKeyStoreSize);

  write_file(files.file("kept.bin"), text_bytes("an older backup"));
  ASSERT_EQ(::chmod(files.file("kept.bin").c_str(), 0640), 0);
  backup = with({"backup", files.file("kept.bin")});
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_EQ(mode_of(files.file("kept.bin")), S_IFREG | 0640);
  EXPECT_EQ(file_bytes(files.file("kept.bin")), saved);

  const std::string image = files.file("image.bin");
  ASSERT_EQ(std::system((std::string(E2E_KEYSTORE_IMAGE) + " " + image).c_str()), 0);
  EXPECT_EQ(mode_of(image), S_IFREG | 0600);
  Bytes region = file_bytes(image);
  ASSERT_EQ(region.size(), mainproc::kCommonFlashSize);
  region.resize(mainproc::kKeyStoreSize);
  const ToolRun restore = with({"restore", image});
  ASSERT_EQ(restore.code, 0) << restore.err;
  backup = with({"backup", files.file("restored.bin")});
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_EQ(file_bytes(files.file("restored.bin")), region);

  write_file(files.file("short.bin"), Bytes(100, 0xFF));
  const ToolRun short_file = mainproc_tool({"restore", files.file("short.bin")});
  EXPECT_EQ(short_file.code, 1);
  EXPECT_EQ(short_file.err,
            "mainproc: " + files.file("short.bin") +
                " is not a key store: it has 100 bytes, a backup 20480 and a whole common flash 24576\n");
}

}  // namespace
}  // namespace e2e
