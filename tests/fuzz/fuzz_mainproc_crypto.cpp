// libFuzzer target: mainproc's decoders of what the firmware sends on the
// crypto channels, and its reader of key-store images (the files that
// `mainproc restore` takes from a person).
//
// Input: one byte that picks the decoder, then its bytes:
//   0  a TlsCrypto reply          1  a CryptoBackup packet
//   2  a key-store image: the input laid over erased flash (20 KiB), with
//      every record's CRC as stored
//   3  the same, with the CRC of each record the reader will meet set right
//      first, so that the reader gets past it
//
// What counts as a fault, besides a crash or an exception other than the
// reader's std::runtime_error: a decoded reply or packet that does not encode
// back to the bytes it came from, or whose data reach past their field; an
// accepted image whose records overlap, leave their partition, repeat a
// (type, id) in a partition or carry a CRC that does not match their bytes.
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "mainproc/crypto.h"
#include "support/fuzz_fail.h"

namespace {

using mainproc::Bytes;

using fuzz::fail;

uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void tls_reply(const Bytes& payload) {
  const auto reply = mainproc::parse_tls_response(payload);
  if (!reply) return;
  if (payload.size() != mainproc::kTlsResponseSize) fail("a TlsCrypto reply of another size decoded");
  if (reply->type != payload[0] || reply->status != payload[1] || reply->id != (payload[2] | payload[3] << 8)) {
    fail("a TlsCrypto reply's header decoded wrong");
  }
  if (reply->status != 0) return;
  const size_t limit = reply->type == 0 ? mainproc::kTlsCertificateMax : mainproc::kTlsSignatureMax;
  const size_t length = get32(payload, reply->type == 0 ? 804 : 84);
  if (reply->data.size() != length || length > limit ||
      !std::equal(reply->data.begin(), reply->data.end(), payload.begin() + 4)) {
    fail("a TlsCrypto reply's data decoded wrong");
  }
}

void backup_packet(const Bytes& payload) {
  const auto packet = mainproc::parse_backup_packet(payload);
  if (!packet) return;
  Bytes again = mainproc::backup_packet(packet->cmd, packet->address, packet->data);
  std::copy(payload.begin() + 12 + packet->data.size(), payload.end(), again.begin() + 12 + packet->data.size());
  if (again != payload || packet->data.size() > mainproc::kBackupDataSize) fail("a packet does not encode back");
}

// The CRC fields of the records the reader will walk over, set right.
void fix_crcs(Bytes& image) {
  for (uint32_t first : {0x0000u, 0x4000u}) {
    const uint32_t last = first == 0 ? 0x3FFF : 0x4FFF;
    for (uint32_t a = first; a + 28 < last && get32(image, a) == 0x44524156;) {
      const uint16_t size = static_cast<uint16_t>(image[a + 6] | image[a + 7] << 8);
      if (size > 996 || a + 28 + size > last) break;
      const uint32_t crc =
          mainproc::key_store_crc(std::span(image).subspan(a, 24), std::span(image).subspan(a + 28, size));
      for (unsigned i = 0; i < 4; ++i) image[a + 24 + i] = static_cast<uint8_t>(crc >> (8 * i));
      a += 28 + size;
    }
  }
}

void key_store(Bytes image) {
  std::vector<mainproc::KeyStoreRecord> records;
  try {
    records = mainproc::parse_key_store(image);
  } catch (const std::runtime_error&) {
    return;
  }
  std::set<std::tuple<uint8_t, uint32_t, uint32_t>> seen;
  uint32_t end[2] = {0x0000, 0x4000};
  for (const auto& r : records) {
    const uint32_t last = r.partition == 0 ? 0x3FFF : 0x4FFF;
    if (r.partition > 1 || r.address != end[r.partition] || r.address + 28 + r.size > last) {
      fail("an accepted record overlaps another or leaves its partition");
    }
    end[r.partition] = r.address + 28 + r.size;
    if (!seen.insert({r.partition, r.type, r.id}).second) fail("an accepted image repeats a record");
    if (mainproc::key_store_crc(std::span(image).subspan(r.address, 24),
                                std::span(image).subspan(r.address + 28, r.size)) != get32(image, r.address + 24)) {
      fail("an accepted record's CRC does not match");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes bytes(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: tls_reply(bytes); break;
    case 1: backup_packet(bytes); break;
    default: {
      Bytes image(mainproc::kKeyStoreSize, 0xFF);
      std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), image.size()), image.begin());
      if (data[0] % 4 == 3) fix_crcs(image);
      key_store(image);
      // Images of another size are refused.
      if (bytes.size() != image.size()) {
        try {
          mainproc::parse_key_store(bytes);
          fail("an image of another size was accepted");
        } catch (const std::runtime_error&) {
        }
      }
    }
  }
  return 0;
}
