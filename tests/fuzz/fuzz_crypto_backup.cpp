// libFuzzer target: the crypto backup server's packets on channel
// CryptoBackup, from the link's receive dispatch through the command thread
// to the common flash and the replies: Read, streams of Writes, the
// acknowledged commands, wipes, unknown commands and malformed frames.
//
// Input: steps, one header byte each:
//   bit 7 = 1  a raw frame: 2 bytes of length (taken modulo 1020), then that
//              many bytes of the input (as far as it reaches)
//   bit 7 = 0  a packet of 524 bytes: cmd = bits 0-2, or with bit 3 the next
//              4 bytes; address = the next 2 bytes, or with bit 4 the next
//              4; data_size = the next 2 bytes; then min(data_size, 512)
//              data bytes of the input
// Each step is answered before the next is sent, as the main processor does.
//
// The target keeps its own copy of the common flash (NOR: a write clears
// bits, an erase sets them). What counts as a fault: a reply other than the
// command calls for (a Write of 1 to 512 bytes inside the 20 KiB region and
// the acknowledged commands Ask, any other Write or frame Nack, an unknown
// command Error, a Read Ask and 40 packets of the region in order), a reply
// with an address, size or data it should not carry, a flash that differs
// from the copy (above all outside the region), any crash, and firmware heap
// not given back.
#include <algorithm>
#include <cstring>

#include "fuzz_crypto.h"
#include "fuzz_reader.h"
#include "fuzz_runtime.h"
#include "mainproc/crypto.h"
#include "sim/nwp.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"

#include "crypto_backup/crypto_backup_server.h"

namespace {

using mainproc::Bytes;

constexpr uint32_t kReplyLimitMs = 10000;

struct Target {
  Bytes flash;  // what the common flash must hold
};
Target target;

using fuzz_support::Reader;

std::vector<Bytes> replies(size_t count) {
  if (!fuzz_runtime::settle([&] { return fuzz_crypto::sent_count() >= count; }, kReplyLimitMs, 1)) {
    fuzz_runtime::fail("%zu of %zu replies", fuzz_crypto::sent_count(), count);
  }
  vexu_delay_ms(15);
  std::vector<Bytes> got = fuzz_crypto::take();
  if (got.size() != count) fuzz_runtime::fail("%zu replies, %zu expected", got.size(), count);
  return got;
}

void expect_reply(const Bytes& raw, uint32_t cmd, const char* what) {
  const auto packet = mainproc::parse_backup_packet(raw);
  if (!packet) fuzz_runtime::fail("%s: malformed reply %s", what, mainproc::hex_string(raw, 16).c_str());
  if (packet->cmd != cmd) fuzz_runtime::fail("%s: reply %08x, %08x expected", what, packet->cmd, cmd);
  if (!std::all_of(raw.begin() + 4, raw.end(), [](uint8_t b) { return b == 0; })) {
    fuzz_runtime::fail("%s: a reply that carries more than its command", what);
  }
}

void step(const Bytes& frame) {
  fuzz_crypto::deliver(mainproc::ChannelId::CryptoBackup, frame);
  const auto packet = mainproc::parse_backup_packet(frame);
  const bool whole = frame.size() == mainproc::kBackupPacketSize;
  const uint32_t cmd = whole ? (frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24) : 0;
  if (!whole) {
    expect_reply(replies(1)[0], 6, "a frame of another size");
  } else if (cmd == 0) {
    const std::vector<Bytes> got = replies(41);
    expect_reply(got[0], 5, "Read");
    for (size_t n = 0; n < 40; ++n) {
      const auto data = mainproc::parse_backup_packet(got[n + 1]);
      if (!data || data->cmd != 0 || data->address != 0 || data->data_size != 512 ||
          !std::equal(data->data.begin(), data->data.end(), target.flash.begin() + n * 512)) {
        fuzz_runtime::fail("Read: packet %zu is not the region's chunk %zu", n, n);
      }
    }
  } else if (cmd == 1) {
    const uint32_t address = frame[4] | frame[5] << 8 | frame[6] << 16 | static_cast<uint32_t>(frame[7]) << 24;
    const uint32_t size = frame[8] | frame[9] << 8 | frame[10] << 16 | static_cast<uint32_t>(frame[11]) << 24;
    const bool inside = size >= 1 && size <= 512 && address <= mainproc::kKeyStoreSize - size;
    expect_reply(replies(1)[0], inside ? 5 : 6, inside ? "a Write" : "a Write outside the region");
    if (inside) {
      for (uint32_t i = 0; i < size; ++i) target.flash[address + i] &= frame[12 + i];
    }
  } else if (cmd == 2 || cmd == 3) {
    expect_reply(replies(1)[0], 5, "NwpInit/NwpDeinit");
  } else if (cmd == 4) {
    expect_reply(replies(1)[0], 5, "UserDataWipe");
    std::fill(target.flash.begin(), target.flash.begin() + mainproc::kKeyStoreSize, 0xFF);
  } else {
    expect_reply(replies(1)[0], 0xFFFFFFFF, "an unknown command");
  }
  (void)packet;
  if (sim::nwp::flash_image() != target.flash) {
    const Bytes now = sim::nwp::flash_image();
    size_t at = 0;
    while (at < now.size() && at < target.flash.size() && now[at] == target.flash[at]) ++at;
    fuzz_runtime::fail("the common flash differs from what the commands wrote, first at 0x%zx", at);
  }
}

void run_input(const uint8_t* data, size_t size) {
  Reader in(data, size);
  while (!in.empty()) {
    const uint8_t header = in.byte();
    if ((header & 0x80) != 0) {
      step(in.bytes(in.u16() % 1020));
      continue;
    }
    const uint32_t cmd = (header & 0x08) != 0 ? in.u32() : header & 0x07u;
    const uint32_t address = (header & 0x10) != 0 ? in.u32() : in.u16();
    const uint32_t data_size = in.u16();
    const Bytes payload = in.bytes(std::min<uint32_t>(data_size, 512));
    step(mainproc::backup_packet(cmd, address, payload, data_size));
  }
  fuzz_runtime::check_heap();
}

void setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  fuzz_crypto::start(mainproc::ChannelId::CryptoBackup);
  // A region with something in it, and the spare sector behind it.
  Bytes image = sim::nwp::flash_image();
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0xF0 | (i % 16));
  sim::nwp::flash_set_image(image);
  target.flash = sim::nwp::flash_image();
  crypto_backup_server_init();
  if (!fuzz_crypto::opened(mainproc::ChannelId::CryptoBackup)) fuzz_runtime::fail("the channel is not open");
  // Every kind once for the heap's baseline.
  step(mainproc::backup_packet(mainproc::BackupCmd::NwpInit));
  step(mainproc::backup_packet(mainproc::BackupCmd::Read));
  step(mainproc::backup_packet(1, 0x100, Bytes(16, 0x0F)));
  fuzz_runtime::set_heap_baseline();
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
