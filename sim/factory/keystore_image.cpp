/*
 * Makes up the identity of a new simulated device and lays it out as flash. factory_records
 * generates keys, signs certificates, derives the passcode verifier and returns everything as
 * typed records; build_image then packs such records into an erased image, each behind a
 * checksummed header. The two share no state, so a caller can change or add records in between.
 * Certificates pass through mbedTLS's writer and are then rebuilt and signed a second time.
 * Failures while generating surface as std::runtime_error, while build_image reports through its
 * return value and *error.
 */
#include "keystore_image.h"

#ifndef MBEDTLS_CONFIG_FILE
// Has to stand before the first mbedTLS include, since those headers read it to find their
// configuration; a build that already sets it keeps its own.
#define MBEDTLS_CONFIG_FILE "mbedtls_config.h"
#endif

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "mbedtls/bignum.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/pk.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_crt.h"
#include "sim/state_file.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

namespace keystore {
namespace {

// The record format is the device's own: the image is what it boots from.
constexpr uint32_t kMagic = VEXU_HAL_CRYPTO_KEY_MAGIC;
constexpr size_t kHeader = sizeof(VexuHalCryptoKeyHeader);
constexpr size_t kDataArea = VEXU_HAL_CRYPTO_KEY_DATA_SIZE;
static_assert(kFlashSize >= VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE, "the key store fits the flash");
// build_image fills the header by fixed byte offsets, the last being the checksum at 24 to 27, so
// a header of another size would shift the data behind it.
static_assert(kHeader == 28, "the stored header is 28 bytes");

// Least significant byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The random source in the callback form mbedTLS expects, 0 meaning success. getrandom may deliver
// fewer bytes than asked or be interrupted by a signal, hence the loop and the retry on EINTR.
int rng(void*, unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  rng(nullptr, v.data(), n);
  return v;
}

// For calls that return 0 on success, as mbedTLS's do. The numeric code is dropped; `what` alone
// tells which step failed.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string("provisioning: ") + what + " failed");
}

// A fresh P-256 key pair, generated on construction and released with the object. Pass it by
// reference: a copy would hold the same mbedTLS pointers and free them a second time.
struct Key {
  mbedtls_pk_context pk;
  Key() {
    mbedtls_pk_init(&pk);
    check(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "key set-up");
    check(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), rng, nullptr), "key generation");
  }
  ~Key() { mbedtls_pk_free(&pk); }
  std::vector<uint8_t> private_bytes() {
    std::vector<uint8_t> d(32);
    // Fills all 32 bytes, big-endian with leading zeros, so a small scalar still gives a key of
    // fixed length.
    check(mbedtls_mpi_write_binary(&mbedtls_pk_ec(pk)->d, d.data(), d.size()), "key export");
    return d;
  }
};

// DER: tag, length, body.
std::vector<uint8_t> der(uint8_t tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {tag};
  const size_t n = body.size();
  // The length takes the shortest form, as DER demands: 100 is 64, 200 is 81 C8, 300 is 82 01 2C.
  // Two length bytes reach up to 65535.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The element of `tag` at `at` in `d`: where its body starts and where it ends.
struct Element {
  size_t body, end;
};
// Offsets count from the start of `d`, not of the parent element, so one result's `body` or `end`
// can be passed straight in as the next `at`.
Element element(const std::vector<uint8_t>& d, size_t at, uint8_t tag) {
  if (at + 2 > d.size() || d[at] != tag) throw std::runtime_error("provisioning: unexpected certificate form");
  size_t length = d[at + 1], body = at + 2;
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; more than two length bytes is
    // not expected of certificates this small.
    if (bytes == 0 || bytes > 2 || body + bytes > d.size())
      throw std::runtime_error("provisioning: certificate length");
    length = 0;
    // Big-endian: after 82, the bytes 01 2C give 1 << 8 | 0x2C = 300. With `at` 0 the body then
    // starts at 4 and ends at 304.
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | d[body + i];
    body += bytes;
  }
  if (body + length > d.size()) throw std::runtime_error("provisioning: certificate length");
  return {body, body + length};
}

// ecdsa-with-SHA256 as mbedTLS 2.28's writer names it (with a NULL
// parameter) and as the algorithm is defined, without parameters (RFC 5758).
const std::vector<uint8_t> kEcdsaSha256WithNull = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                   0xCE, 0x3D, 0x04, 0x03, 0x02, 0x05, 0x00};
// Without the trailing 05 00 the inner length falls from 0x0C to 0x0A. The enclosing lengths
// shrink too, which is why the certificate is rebuilt rather than patched in place.
const std::vector<uint8_t> kEcdsaSha256 = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

// `cert` as mbedTLS wrote it, with the signature algorithm named without the
// NULL parameter in the signed part and after it, signed again by `issuer_key`.
std::vector<uint8_t> without_null_parameter(const std::vector<uint8_t>& cert, Key& issuer_key) {
  const Element outer = element(cert, 0, 0x30);
  const Element tbs = element(cert, outer.body, 0x30);
  // The version element is there because certificate() asks for version 3. In the signed part the
  // serial number follows it, and the algorithm comes right after that.
  const Element version = element(cert, tbs.body, 0xA0);
  const Element serial = element(cert, version.end, 0x02);
  const size_t algorithm = serial.end;
  if (!std::equal(kEcdsaSha256WithNull.begin(), kEcdsaSha256WithNull.end(), cert.begin() + algorithm)) {
    throw std::runtime_error("provisioning: unexpected signature algorithm");
  }
  // Starts at the body, leaving out the old tag and length, because der() writes new ones to match
  // the shorter content.
  std::vector<uint8_t> body(cert.begin() + tbs.body, cert.begin() + algorithm);
  body.insert(body.end(), kEcdsaSha256.begin(), kEcdsaSha256.end());
  body.insert(body.end(), cert.begin() + algorithm + kEcdsaSha256WithNull.size(), cert.begin() + tbs.end);
  // The signature covers the tag and length as well as the body, so the wrapped form is what gets
  // hashed.
  const std::vector<uint8_t> signed_part = der(0x30, body);
  uint8_t hash[32];
  check(mbedtls_sha256_ret(signed_part.data(), signed_part.size(), hash, 0), "hash");
  uint8_t signature[MBEDTLS_ECDSA_MAX_LEN];
  size_t signature_size = 0;
  // mbedTLS's own signature covered the old bytes and no longer fits. It is left behind, as
  // nothing past tbs.end is copied.
  check(mbedtls_pk_sign(&issuer_key.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, signature, &signature_size, rng, nullptr),
        "signature");
  // A BIT STRING begins with its number of unused bits, 0 here since the signature is whole bytes.
  std::vector<uint8_t> bits = {0x00};
  bits.insert(bits.end(), signature, signature + signature_size);
  std::vector<uint8_t> all = signed_part;
  // The algorithm named outside the signed part must equal the one inside it, or verifiers reject
  // the certificate.
  all.insert(all.end(), kEcdsaSha256.begin(), kEcdsaSha256.end());
  const std::vector<uint8_t> bit_string = der(0x03, bits);
  all.insert(all.end(), bit_string.begin(), bit_string.end());
  return der(0x30, all);
}

// A DER certificate for `subject` signed by `issuer_key` under `issuer`.
std::vector<uint8_t> certificate(Key& key, const char* subject, Key& issuer_key, const char* issuer, bool ca) {
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&crt, &key.pk);
  mbedtls_x509write_crt_set_issuer_key(&crt, &issuer_key.pk);
  check(mbedtls_x509write_crt_set_subject_name(&crt, subject), "subject");
  check(mbedtls_x509write_crt_set_issuer_name(&crt, issuer), "issuer");
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  std::vector<uint8_t> s = random_bytes(8);
  // With the top bit clear the serial is not negative as a DER integer and needs no extra zero
  // byte in front.
  s[0] &= 0x7F;
  check(mbedtls_mpi_read_binary(&serial, s.data(), s.size()), "serial");
  check(mbedtls_x509write_crt_set_serial(&crt, &serial), "serial");
  check(mbedtls_x509write_crt_set_validity(&crt, "20240101000000", "20991231235959"), "validity");
  // A CA gets path length 0, so it may issue end certificates but no further CA; -1 leaves the
  // limit out for the others.
  check(mbedtls_x509write_crt_set_basic_constraints(&crt, ca ? 1 : 0, ca ? 0 : -1), "constraints");
  unsigned char buffer[1024];
  int n = mbedtls_x509write_crt_der(&crt, buffer, sizeof buffer, rng, nullptr);
  mbedtls_mpi_free(&serial);
  mbedtls_x509write_crt_free(&crt);
  if (n <= 0) throw std::runtime_error("provisioning: certificate failed: " + std::to_string(n));
  // mbedTLS writes DER backwards from the end of the buffer and returns its length: with n = 400
  // the certificate occupies bytes 624 to 1023.
  return without_null_parameter({buffer + sizeof buffer - n, buffer + sizeof buffer}, issuer_key);
}

// Little-endian in as many bytes as asked: le(1000, 2) is E8 03. Higher bytes of `v` that do not
// fit are dropped.
std::vector<uint8_t> le(uint32_t v, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

// The characters alone, with no terminating zero; the record's size field gives the length.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Setup passcodes that commissioning refuses (all one digit, or sequences).
bool valid_passcode(uint32_t p) {
  static const uint32_t kInvalid[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                      66666666, 77777777, 88888888, 99999999, 12345678, 87654321};
  if (p < 1 || p > 99999998) return false;
  for (uint32_t bad : kInvalid) {
    if (p == bad) return false;
  }
  return true;
}

// The SPAKE2+ verifier of `passcode`: w0 (32 bytes) and L = w1·G (65 bytes),
// w0 and w1 from PBKDF2-HMAC-SHA256 of the passcode reduced modulo the order.
std::vector<uint8_t> spake2p_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations) {
  // PBKDF2 takes the passcode as a 4-byte little-endian number, not as digits: 20202021 goes in as
  // 25 42 34 01.
  std::vector<uint8_t> pass = le(passcode, 4);
  uint8_t ws[80];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  check(mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1), "md");
  check(mbedtls_pkcs5_pbkdf2_hmac(&md, pass.data(), pass.size(), salt.data(), salt.size(), iterations, sizeof ws, ws),
        "pbkdf2");
  mbedtls_md_free(&md);
  mbedtls_ecp_group grp;
  mbedtls_mpi w0, w1, t;
  mbedtls_ecp_point L;
  mbedtls_ecp_group_init(&grp);
  mbedtls_mpi_init(&w0);
  mbedtls_mpi_init(&w1);
  mbedtls_mpi_init(&t);
  mbedtls_ecp_point_init(&L);
  check(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), "group");
  // The 80 derived bytes are two halves of 40, w0 from the first and w1 from the second. Each is 8
  // bytes longer than the group order, which makes the bias left by the reduction negligible.
  check(mbedtls_mpi_read_binary(&t, ws, 40), "w0s");
  check(mbedtls_mpi_mod_mpi(&w0, &t, &grp.N), "w0");
  check(mbedtls_mpi_read_binary(&t, ws + 40, 40), "w1s");
  check(mbedtls_mpi_mod_mpi(&w1, &t, &grp.N), "w1");
  // w1 itself is not returned, only this point. The random source blinds the multiplication.
  check(mbedtls_ecp_mul(&grp, &L, &w1, &grp.G, rng, nullptr), "L");
  std::vector<uint8_t> out(32 + 65);
  size_t len = 0;
  check(mbedtls_mpi_write_binary(&w0, out.data(), 32), "w0 out");
  // Uncompressed form is 04 followed by 32 bytes each of X and Y, the 65 bytes after w0 that
  // complete the 97-byte result.
  check(mbedtls_ecp_point_write_binary(&grp, &L, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, out.data() + 32, 65), "L out");
  mbedtls_ecp_point_free(&L);
  mbedtls_mpi_free(&t);
  mbedtls_mpi_free(&w1);
  mbedtls_mpi_free(&w0);
  mbedtls_ecp_group_free(&grp);
  memset(ws, 0, sizeof ws);
  return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

// Records keep their given order within a partition. On false, *image already holds the records
// placed before the failing one, so it must not be used as a finished store.
bool build_image(const std::vector<Record>& records, std::vector<uint8_t>* image, std::string* error) {
  image->assign(kFlashSize, 0xFF);
  const uint32_t first[2] = {VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionMain].first,
                             VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionUser].first};
  const uint32_t last[2] = {VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionMain].last,
                            VEXU_HAL_CRYPTO_PARTITION_BOUNDS[VexuHalCryptoPartitionUser].last};
  uint32_t next[2] = {first[0], first[1]};
  for (const Record& r : records) {
    // Only partitions 0 and 1 have bounds below. The data must fit the fixed area that the
    // checksum runs over.
    if (r.partition > 1 || r.data.empty() || r.data.size() > kDataArea) {
      *error = "record " + std::to_string(r.type) + ":" + std::to_string(r.id) + " cannot be stored";
      return false;
    }
    uint32_t at = next[r.partition];
    // `last` is the first offset past the partition: a record may end exactly there.
    if (at + kHeader + r.data.size() > last[r.partition]) {
      *error = "partition " + std::to_string(r.partition) + " is full";
      return false;
    }
    uint8_t header[kHeader];
    put32(header, kMagic);
    // These two bytes and the four at offset 20 hold the erased-flash value, yet the checksum
    // covers them like the rest.
    header[4] = header[5] = 0xFF;
    header[6] = static_cast<uint8_t>(r.data.size());
    header[7] = static_cast<uint8_t>(r.data.size() >> 8);
    put32(header + 8, r.type);
    put32(header + 12, r.flags);
    put32(header + 16, r.id);
    put32(header + 20, 0xFFFFFFFFu);
    std::vector<uint8_t> area(kDataArea, 0);
    std::copy(r.data.begin(), r.data.end(), area.begin());
    // The checksum runs on from the first 24 header bytes into the whole data area, zeros after
    // the data included, although the padding is not written to flash. A reader has to pad the
    // same way to get the same value.
    put32(header + 24, sim::state_crc32(sim::state_crc32(0, header, 24), area.data(), area.size()));
    std::copy(header, header + kHeader, image->begin() + at);
    std::copy(r.data.begin(), r.data.end(), image->begin() + at + kHeader);
    // Records follow each other with no padding or alignment: 32 bytes of data advance the
    // position by 28 + 32 = 60.
    next[r.partition] = at + kHeader + static_cast<uint32_t>(r.data.size());
  }
  return true;
}

// An empty `wrap` stores private keys plain. Apart from the values `setup` supplies, each call
// draws new keys, serial number and salt, so two calls describe two different devices.
std::vector<Record> factory_records(const KeyWrapper& wrap, const SetupData* setup) {
  std::vector<Record> out;
  auto add = [&](uint32_t type, uint32_t id, std::vector<uint8_t> data) {
    out.push_back({0, type, id, 0, std::move(data)});
  };
  auto add_private = [&](uint32_t type, uint32_t id, const std::vector<uint8_t>& key) {
    if (wrap) {
      // Flag 1 marks the data as wrapped, and its length is whatever the wrapper returns.
      out.push_back({0, type, id, 1, wrap(key)});
    } else {
      add(type, id, key);
    }
  };
  // Twelve hex digits, used in both device certificates' subjects and in record (15, 7), so the
  // three agree.
  const std::string serial = hex(random_bytes(6));

  // TLS: the device key (id 17) with its certificate, and the intermediate (id 16) that signed it.
  Key root, intermediate, device;
  const char* root_name = "CN=Simulated Factory Root, O=Vexu";
  const char* intermediate_name = "CN=Simulated Factory Intermediate, O=Vexu";
  const std::string device_name = "CN=" + serial + ", O=Vexu";
  // The root signs this intermediate and the attestation one below, but neither its key nor a
  // certificate for it goes into a record. Issuer names must repeat the signer's subject exactly
  // for the chain to link up.
  add(12, 16, certificate(intermediate, intermediate_name, root, root_name, true));
  add(12, 17, certificate(device, device_name.c_str(), intermediate, intermediate_name, false));
  add_private(8, 17, device.private_bytes());

  // Matter attestation: key (13, 0), device certificate (13, 1), intermediate (13, 2).
  Key pai, dac;
  const char* pai_name = "CN=Simulated Matter PAI, O=Vexu";
  const std::string dac_name = "CN=Simulated Matter DAC " + serial + ", O=Vexu";
  add_private(13, 0, dac.private_bytes());
  add(13, 1, certificate(dac, dac_name.c_str(), pai, pai_name, false));
  add(13, 2, certificate(pai, pai_name, root, root_name, true));

  // Setup data, different for every device.
  uint32_t passcode = 0;
  do {
    std::vector<uint8_t> r = random_bytes(4);
    // Four random bytes form a 32-bit number, and the remainder keeps at most eight decimal
    // digits; values that commissioning refuses are drawn again.
    passcode = (r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24) % 100000000u;
  } while (!valid_passcode(passcode));
  std::vector<uint8_t> d = random_bytes(2);
  // Keeps 12 bits, 0 to 4095: bytes 34 F2 make 0xF234, which becomes 0x234 = 564.
  uint16_t discriminator = static_cast<uint16_t>((d[0] | d[1] << 8) & 0x0FFF);
  uint32_t iterations = 1000;
  // Has to come before the records below: the verifier is computed from passcode, salt and
  // iterations, and is of use only if the stored salt and count are the ones it was made with.
  if (setup != nullptr) {
    passcode = setup->passcode;
    discriminator = setup->discriminator;
    iterations = setup->iterations;
  }
  std::vector<uint8_t> salt = random_bytes(32);
  add(14, 0, salt);
  add(14, 1, spake2p_verifier(passcode, salt, iterations));
  add(14, 2, le(iterations, 4));
  add(14, 3, le(discriminator, 2));
  add(14, 4, le(passcode, 4));

  // Device information.
  time_t now = time(nullptr);
  struct tm day {};
  // UTC, so the manufacturing date does not depend on the host's time zone.
  gmtime_r(&now, &day);
  add(15, 0, le(setup != nullptr ? setup->vendor_id : 0xFFF1, 2));  // the test vendor id
  add(15, 1, le(setup != nullptr ? setup->product_id : 0x8000, 2));
  add(15, 2, text("Vexu"));
  add(15, 3, text("Connectivity Co-processor"));
  add(15, 4, text("R39"));
  add(15, 5, text("https://example.com/r39"));
  add(15, 6, text("R39 simulated"));
  add(15, 7, text(serial));
  // Four bytes, with tm_year counting from 1900 and tm_mon from 0: 7 March 2025 is stored as E9 07
  // 03 07.
  std::vector<uint8_t> date = le(static_cast<uint32_t>(day.tm_year + 1900), 2);
  date.push_back(static_cast<uint8_t>(day.tm_mon + 1));
  date.push_back(static_cast<uint8_t>(day.tm_mday));
  add(15, 8, date);
  return out;
}

}  // namespace keystore
